import { afterEach, describe, expect, it, vi } from "vitest";

import { channel_id, deliver, script_backend, settle } from "../test/scripted_backend";
import { Channel, invoke, listen } from "./ipc";

afterEach(() => {
  delete window.webkit;
  vi.unstubAllGlobals();
});

describe("channels", () => {
  it("hand over every message in sequence order, whatever order the batches bring", () => {
    const a: number[] = [];
    const b: number[] = [];
    const ca = new Channel<number>((m) => a.push(m));
    const cb = new Channel<number>((m) => b.push(m));
    const n = 20000;
    // two channels interleaved, each sent backwards in blocks, with repeats
    const batches: [number, number, number][][] = [];
    for (let start = n - 1000; start >= 0; start -= 1000) {
      const batch: [number, number, number][] = [];
      for (let s = start; s < start + 1000; s++) batch.push([ca.id, s, s], [cb.id, s, -s]);
      batch.push([ca.id, start, 999999]); // a repeat of a sequence number
      batches.push(batch);
    }
    for (const batch of batches) deliver(batch);
    expect(a).toEqual(Array.from({ length: n }, (_, i) => i));
    expect(b).toEqual(Array.from({ length: n }, (_, i) => -i));
  });

  it("drop messages for unknown and closed channels, also mid-batch", () => {
    const got: string[] = [];
    const channel = new Channel<string>((m) => {
      got.push(m);
      if (m === "close") channel.close();
    });
    deliver([
      [channel.id + 1000, 0, "unknown"],
      [channel.id, 0, "first"],
      [channel.id, 1, "close"],
      [channel.id, 2, "after"],
    ]);
    deliver([[channel.id, 3, "later"]]);
    expect(got).toEqual(["first", "close"]);
    expect(channel.toJSON()).toBe(`__CHANNEL__:${channel.id}`);
  });

  it("go on after a handler throws", () => {
    const reported = vi.fn();
    vi.stubGlobal("reportError", reported);
    const got: number[] = [];
    const channel = new Channel<number>((m) => {
      got.push(m);
      if (m === 1) throw new Error("handler failed");
    });
    deliver([
      [channel.id, 1, 1],
      [channel.id, 0, 0],
      [channel.id, 2, 2],
    ]);
    expect(got).toEqual([0, 1, 2]);
    expect(reported).toHaveBeenCalledTimes(1);
  });
});

describe("invoke", () => {
  it("resolves only once every counted message has arrived, then closes the channel", async () => {
    const events: string[] = [];
    const onEvent = new Channel<string>((m) => events.push(m));
    const calls = script_backend(({ args }) => ({
      ok: true,
      value: { output: "/out/a.png" },
      channels: { [channel_id(args.onEvent)]: 3 },
    }));

    let settled = false;
    const call = invoke("protect", { job: "j", onEvent }).finally(() => (settled = true));
    await settle();
    expect(calls).toEqual([{ cmd: "protect", args: { job: "j", onEvent: `__CHANNEL__:${onEvent.id}` } }]);
    expect(settled).toBe(false); // the answer came first

    deliver([
      [onEvent.id, 2, "c"],
      [onEvent.id, 0, "a"],
    ]);
    await settle();
    expect(settled).toBe(false);
    expect(events).toEqual(["a"]);

    deliver([[onEvent.id, 1, "b"]]);
    await expect(call).resolves.toEqual({ output: "/out/a.png" });
    expect(events).toEqual(["a", "b", "c"]);
    expect(onEvent.closed).toBe(true);
    deliver([[onEvent.id, 3, "too late"]]);
    expect(events).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["a text", "Command nope not found"],
    ["an object", { kind: "refused", reason: "x" }],
    ["null", null],
  ])("rejects with the backend's error value as it came: %s", async (_, error) => {
    script_backend(() => ({ ok: false, error, channels: {} }));
    await expect(invoke("nope")).rejects.toStrictEqual(error);
  });

  it("rejects with the message text when the call cannot be made, and closes its channels", async () => {
    window.webkit = {
      messageHandlers: { larkspire: { postMessage: () => Promise.reject(new Error("the page is gone")) } },
    };
    const channel = new Channel();
    await expect(invoke("protect", { onEvent: channel })).rejects.toBe("the page is gone");
    expect(channel.closed).toBe(true);

    delete window.webkit;
    await expect(invoke("app_info")).rejects.toBe("the backend is not available");
  });

  it("writes arguments nested beyond the cut as an empty list, and leaves the rest as it is", async () => {
    const texts: string[] = [];
    window.webkit = {
      messageHandlers: {
        larkspire: {
          postMessage: async (message) => {
            texts.push(message);
            return JSON.stringify({ ok: false, error: "refused", channels: {} });
          },
        },
      },
    };
    const nested = (levels: number, inner: unknown = []): unknown => {
      let value = inner;
      for (let i = 1; i < levels; i++) value = [value];
      return value;
    };
    // the message and its arguments are two levels: 998 more reach the cut
    const fits = { a: nested(998), b: { c: "x" } };
    await expect(invoke("deep", fits)).rejects.toBe("refused");
    expect(texts[0]).toBe(JSON.stringify({ cmd: "deep", args: fits }));

    const channel = new Channel();
    for (const levels of [999, 100000]) {
      await expect(invoke("deep", { a: nested(levels, [channel]), b: "after" })).rejects.toBe("refused");
      const text = texts.at(-1)!;
      // the same text up to the cut, where an empty list stands at the deepest level
      expect(text).toBe(`{"cmd":"deep","args":{"a":${"[".repeat(998)}[]${"]".repeat(998)},"b":"after"}}`);
    }
  });

  it("waits for counted messages of a failed call too", async () => {
    const got: unknown[] = [];
    const onEvent = new Channel((m) => got.push(m));
    script_backend(({ args }) => ({ ok: false, error: "engine failed", channels: { [channel_id(args.onEvent)]: 1 } }));
    const call = invoke("protect", { onEvent });
    let settled = false;
    call.catch(() => {}).finally(() => (settled = true));
    await settle();
    expect(settled).toBe(false);
    deliver([[onEvent.id, 0, { event: "error", error: "engine failed" }]]);
    await expect(call).rejects.toBe("engine failed");
    expect(got).toEqual([{ event: "error", error: "engine failed" }]);
  });
});

describe("listen", () => {
  it("subscribes with a persistent channel and unsubscribes", async () => {
    const calls = script_backend(({ cmd, args }) =>
      cmd === "plugin:event|listen"
        ? { ok: true, value: 7, channels: { [channel_id(args.handler)]: 0 } }
        : { ok: true, value: null, channels: {} },
    );
    const seen: unknown[] = [];
    const unlisten = await listen<{ n: number }>("larkspire://drag-drop", (m) => seen.push(m));

    expect(calls[0].cmd).toBe("plugin:event|listen");
    const { handler, ...rest } = calls[0].args;
    expect(rest).toEqual({ event: "larkspire://drag-drop", target: { kind: "Any" } });
    const id = channel_id(handler);

    // the channel outlives the listen call
    deliver([[id, 0, { event: "larkspire://drag-drop", id: 7, payload: { n: 1 } }]]);
    deliver([[id, 1, { event: "larkspire://drag-drop", id: 7, payload: { n: 2 } }]]);
    expect(seen).toEqual([
      { event: "larkspire://drag-drop", id: 7, payload: { n: 1 } },
      { event: "larkspire://drag-drop", id: 7, payload: { n: 2 } },
    ]);

    await unlisten();
    expect(calls[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "larkspire://drag-drop", eventId: 7 } });
    deliver([[id, 2, { event: "larkspire://drag-drop", id: 7, payload: { n: 3 } }]]);
    expect(seen).toHaveLength(2);
    await unlisten(); // a second call does nothing
    expect(calls).toHaveLength(2);
  });
});
