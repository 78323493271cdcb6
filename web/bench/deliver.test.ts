// Channel delivery figures: cost per message against batch size (a straight
// line means no quadratic step), against message order, and against a bare loop
// that only calls the handler. Run with `npm run bench`; prints, asserts nothing.

import { it } from "vitest";

import { Channel, type Delivery } from "../src/bridge/ipc";

function batch(channel: number, count: number, order: "in order" | "blocks reversed"): Delivery[] {
  const out: Delivery[] = [];
  if (order === "in order") {
    for (let s = 0; s < count; s++) out.push([channel, s, { event: "progress", progress: s }]);
  } else {
    const block = 1000;
    for (let start = Math.max(0, count - block); start >= 0; start -= block) {
      for (let s = start; s < Math.min(start + block, count); s++) out.push([channel, s, { event: "progress", progress: s }]);
      if (start === 0) break;
    }
  }
  return out;
}

// best of a few runs, in nanoseconds per message
function time_per_message(run: () => void, count: number): number {
  let best = Infinity;
  for (let i = 0; i < 7; i++) {
    const start = performance.now();
    run();
    best = Math.min(best, performance.now() - start);
  }
  return (best * 1e6) / count;
}

function deliver_cost(count: number, order: "in order" | "blocks reversed"): number {
  const deliveries: Delivery[][] = [];
  const channels: Channel<unknown>[] = [];
  for (let i = 0; i < 7; i++) {
    let sum = 0;
    const channel = new Channel<{ progress: number }>((m) => (sum += m.progress));
    channels.push(channel);
    deliveries.push(batch(channel.id, count, order));
  }
  let run = 0;
  const cost = time_per_message(() => window.__larkspire_ipc!.deliver(deliveries[run++]), count);
  for (const c of channels) c.close();
  return cost;
}

function bare_loop_cost(count: number): number {
  const deliveries = batch(1, count, "in order");
  let sum = 0;
  const handler = (m: { progress: number }) => (sum += m.progress);
  return time_per_message(() => {
    for (const entry of deliveries) handler(entry[2] as { progress: number });
  }, count);
}

it("channel delivery figures", () => {
  // let the engine compile the paths first
  for (let i = 0; i < 3; i++) {
    deliver_cost(100_000, "in order");
    deliver_cost(100_000, "blocks reversed");
    bare_loop_cost(100_000);
  }
  const small = deliver_cost(1_000, "in order");
  const large = deliver_cost(100_000, "in order");
  const reversed = deliver_cost(100_000, "blocks reversed");
  const bare = bare_loop_cost(100_000);
  const lines = [
    `in order, ns per message: 1,000 in a batch ${small.toFixed(1)}; 100,000 in a batch ${large.toFixed(1)}`,
    `per-message cost, 100,000 vs 1,000 in a batch: ${(large / small).toFixed(2)}x`,
    `blocks of 1,000 in reverse vs in order (100,000): ${(reversed / large).toFixed(2)}x`,
    `delivery vs a bare loop calling the handler (100,000): ${(large / bare).toFixed(2)}x`,
  ];
  console.log(lines.join("\n"));
});
