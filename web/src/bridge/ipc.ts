// The page's side of the bridge: calls answered with a reply envelope, channels
// on which the backend streams messages in numbered batches, and named events.

import {
  call_depth_cut,
  channel_marker,
  config_asset_base,
  config_global,
  config_page_media_base,
  ipc_deliver,
  ipc_global,
  message_handler,
} from "./names";
import type { ListenerMessage, ShellCommands } from "./types";

/** One message for a channel: [channel id, sequence number, message]. */
export type Delivery = readonly [channel: number, sequence: number, message: unknown];

/** What the backend answers every call with. */
type Reply = {
  ok: boolean;
  value?: unknown;
  error?: unknown;
  // For every channel passed in the arguments: how many messages were sent on
  // it before the answer.
  channels?: Record<string, number>;
};

// Calls and answers travel as JSON text: both sides parse it with their fastest
// parser instead of converting script objects across the process boundary.
type ScriptMessageHandler = {
  postMessage(message: string): Promise<unknown>;
};

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
    [ipc_global]?: { [ipc_deliver]: (batch: readonly Delivery[]) => void };
    [config_global]?: { [config_asset_base]?: string; [config_page_media_base]?: string };
  }
}

// A channel as delivery sees it: the backend's messages are handed over as they
// came, whatever the channel's own message type claims.
type OpenChannel = Pick<Channel, "persistent" | "receive" | "until" | "close">;

// Open channels by id; a message for any other id is dropped.
const open = new Map<number, OpenChannel>();
let lastChannelId = 0;

type Waiter = { count: number; resolve: () => void };

/**
 * A stream of messages from the backend. Passed as a call argument it becomes
 * "__CHANNEL__:<id>"; its messages reach `onmessage` strictly in the order the
 * backend numbered them, however the batches arrive.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  /** Persistent channels (event listeners) outlive the call they were passed to. */
  readonly persistent: boolean;

  #next = 0; // sequence number of the next message to hand over
  #early: Map<number, T> | null = null; // messages that came before their turn
  #waiters: Waiter[] | null = null;
  #wakeAt = Infinity; // the smallest count a waiter waits for
  #closed = false;

  constructor(onmessage: (message: T) => void = () => {}, options: { persistent?: boolean } = {}) {
    this.id = ++lastChannelId;
    this.onmessage = onmessage;
    this.persistent = options.persistent ?? false;
    open.set(this.id, this);
  }

  toJSON(): string {
    return channel_marker + this.id;
  }

  get closed(): boolean {
    return this.#closed;
  }

  /** Stops the channel: later messages for it are dropped. */
  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    open.delete(this.id);
    this.#early = null;
    // nothing more will come, so nobody may wait for it
    const waiters = this.#waiters;
    this.#waiters = null;
    this.#wakeAt = Infinity;
    if (waiters !== null) for (const w of waiters) w.resolve();
  }

  /** Resolves once `count` messages were handed over, or the channel closed. */
  until(count: number): Promise<void> {
    if (this.#closed || this.#next >= count) return Promise.resolve();
    return new Promise((resolve) => {
      (this.#waiters ??= []).push({ count, resolve });
      this.#wakeAt = Math.min(this.#wakeAt, count);
    });
  }

  /** @internal One delivered message. */
  receive(sequence: number, message: T): void {
    if (this.#closed) return;
    if (sequence !== this.#next) {
      // a later message waits for its turn; the first one with a number counts
      if (sequence > this.#next) {
        const early = (this.#early ??= new Map());
        if (!early.has(sequence)) early.set(sequence, message);
      }
      return;
    }
    this.#hand(message);
    const early = this.#early;
    if (early !== null) {
      while (!this.#closed && early.size > 0 && early.has(this.#next)) {
        const next = this.#next;
        const m = early.get(next) as T;
        early.delete(next);
        this.#hand(m);
      }
    }
    if (this.#next >= this.#wakeAt) this.#wake();
  }

  #hand(message: T): void {
    this.#next++;
    try {
      this.onmessage(message);
    } catch (e) {
      // one failing handler call must not stop the stream
      report(e);
    }
  }

  #wake(): void {
    const waiters = this.#waiters ?? [];
    const still = waiters.filter((w) => w.count > this.#next);
    this.#waiters = still.length > 0 ? still : null;
    this.#wakeAt = Math.min(Infinity, ...still.map((w) => w.count));
    for (const w of waiters) if (w.count <= this.#next) w.resolve();
  }
}

function report(error: unknown): void {
  if (typeof globalThis.reportError === "function") globalThis.reportError(error);
  else console.error(error);
}

/** Hands a batch of channel messages over; called by the backend. */
function deliver(batch: readonly Delivery[]): void {
  if (!Array.isArray(batch)) return;
  // batches usually hold long runs for one channel: look it up once per run
  let id = -1;
  let channel: OpenChannel | undefined;
  for (let i = 0, n = batch.length; i < n; i++) {
    const entry = batch[i];
    if (!Array.isArray(entry)) continue;
    if (entry[0] !== id) {
      id = entry[0];
      channel = open.get(id);
    }
    if (channel !== undefined) channel.receive(entry[1], entry[2]);
  }
}

// Start-up is measured up to the first answer from the backend.
let answered = false;
function mark_first_answer(): void {
  if (answered) return;
  answered = true;
  performance.mark("larkspire:first-answer");
}

function message_of(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

function is_reply(reply: unknown): reply is Reply {
  return typeof reply === "object" && reply !== null && typeof (reply as Reply).ok === "boolean";
}

/**
 * Calls a backend command. Resolves with its value, or rejects with its error
 * value exactly as the backend gave it, once every message that the backend
 * sent on the passed channels before answering has been handed over.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const passed: OpenChannel[] = [];
  let reply: unknown;
  try {
    // Channels turn into their markers; the walk also finds them. Nesting
    // deeper than the cut is written as an empty list: the writer would run out
    // of stack, and the backend refuses a call that deep anyway, naming the
    // place where it first went too deep, which the cut text keeps.
    const depth = new Map<unknown, number>();
    const text = JSON.stringify({ cmd, args }, function (this: Record<string, unknown>, key, value: unknown) {
      const original = this[key];
      if (original instanceof Channel) passed.push(original);
      if (typeof value !== "object" || value === null) return value;
      const level = (depth.get(this) ?? 0) + 1;
      if (level > call_depth_cut) return [];
      depth.set(value, level);
      return value;
    });
    const handler = window.webkit?.messageHandlers?.[message_handler];
    if (handler === undefined) throw new Error("the backend is not available");
    const answer = await handler.postMessage(text);
    mark_first_answer();
    reply = typeof answer === "string" ? JSON.parse(answer) : answer;
  } catch (e) {
    close_calls(passed);
    throw message_of(e);
  }
  if (!is_reply(reply)) {
    close_calls(passed);
    throw `invalid reply to ${cmd}`;
  }
  const waits: Promise<void>[] = [];
  for (const [key, count] of Object.entries(reply.channels ?? {})) {
    const channel = open.get(Number(key));
    if (channel !== undefined && typeof count === "number") waits.push(channel.until(count));
  }
  if (waits.length > 0) await Promise.all(waits);
  close_calls(passed);
  if (reply.ok) return reply.value as T;
  throw reply.error;
}

function close_calls(channels: OpenChannel[]): void {
  for (const c of channels) if (!c.persistent) c.close();
}

/** Calls one of the shell's own commands with the arguments the contract gives it. */
export function invoke_shell<C extends keyof ShellCommands>(
  cmd: C,
  args: ShellCommands[C]["args"],
): Promise<ShellCommands[C]["answer"]> {
  return invoke<ShellCommands[C]["answer"]>(cmd, args);
}

/** What an event listener receives: the payload is what the emitter sent. */
export type EventMessage<T = unknown> = Omit<ListenerMessage, "payload"> & { payload: T };

/**
 * Listens to a named event of the backend. Answers the function that stops
 * listening; after it is called the handler is not called again.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (message: EventMessage<T>) => void,
): Promise<() => Promise<void>> {
  const channel = new Channel<ListenerMessage>((message) => handler(message as EventMessage<T>), { persistent: true });
  let id: number;
  try {
    id = await invoke_shell("plugin:event|listen", { event, target: { kind: "Any" }, handler: channel });
  } catch (e) {
    channel.close();
    throw e;
  }
  return async () => {
    if (channel.closed) return;
    channel.close();
    await invoke_shell("plugin:event|unlisten", { event, eventId: id });
  };
}

window[ipc_global] = { [ipc_deliver]: deliver };
