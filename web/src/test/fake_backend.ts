// A scripted backend for component tests: each command answers as a case needs,
// may stream channel messages before its answer, and can be held until the test
// lets it go. The page's real bridge talks to it.

import { channel_id, deliver, type Call } from "./scripted_backend";

export type Reply = unknown;
type Emit = (channel: unknown, ...messages: unknown[]) => void;
export type Handler = (args: Record<string, unknown>, emit: Emit) => Reply | Promise<Reply>;

/** A promise the test settles later. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeBackend {
  readonly calls: Call[] = [];
  readonly #handlers = new Map<string, Handler>();
  readonly #listeners = new Map<string, number>();
  #next_listener = 1;

  constructor(handlers: Record<string, Handler> = {}) {
    for (const [cmd, h] of Object.entries(handlers)) this.#handlers.set(cmd, h);
    this.on("plugin:event|listen", (args) => {
      this.#listeners.set(String(args.event), channel_id(args.handler));
      return this.#next_listener++;
    });
    this.on("plugin:event|unlisten", () => null);
    window.webkit = { messageHandlers: { larkspire: { postMessage: (text) => this.#answer(text) } } };
  }

  on(cmd: string, handler: Handler): this {
    this.#handlers.set(cmd, handler);
    return this;
  }

  /** The calls of one command, by their arguments. */
  args(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /** Sends a shell event (such as a file drop) to whoever listens. */
  fire(event: string, payload: unknown): void {
    const channel = this.#listeners.get(event);
    if (channel !== undefined) deliver([[channel, this.#sequence(channel), { event, id: 0, payload }]]);
  }

  readonly #sent = new Map<number, number>();
  #sequence(channel: number): number {
    const n = this.#sent.get(channel) ?? 0;
    this.#sent.set(channel, n + 1);
    return n;
  }

  async #answer(text: string): Promise<string> {
    const call = JSON.parse(text) as Call;
    this.calls.push(call);
    const counts: Record<string, number> = {};
    const emit: Emit = (channel, ...messages) => {
      const id = channel_id(channel);
      for (const m of messages) deliver([[id, this.#sequence(id), m]]);
      counts[id] = this.#sent.get(id) ?? 0;
    };
    const handler = this.#handlers.get(call.cmd);
    if (handler === undefined) return JSON.stringify({ ok: false, error: `Command ${call.cmd} not found` });
    try {
      const value = await handler(call.args, emit);
      return JSON.stringify({ ok: true, value: value ?? null, channels: counts });
    } catch (error) {
      return JSON.stringify({ ok: false, error, channels: counts });
    }
  }
}
