// A scripted backend for page tests: answers each call the way a case needs and
// records what the page sent.

import type { Delivery } from "../bridge/ipc";

export type Call = { cmd: string; args: Record<string, unknown> };

/** Installs the backend; `answer` makes the reply envelope of each call. */
export function script_backend(answer: (call: Call) => unknown): Call[] {
  const calls: Call[] = [];
  window.webkit = {
    messageHandlers: {
      larkspire: {
        // calls and answers travel as JSON text, as with the real backend
        postMessage: async (message) => {
          const call = JSON.parse(message) as Call;
          calls.push(call);
          return JSON.stringify(answer(call));
        },
      },
    },
  };
  return calls;
}

/** The channel id behind a "__CHANNEL__:<id>" argument. */
export function channel_id(marker: unknown): number {
  const match = /^__CHANNEL__:(\d+)$/.exec(String(marker));
  if (match === null) throw new Error(`not a channel argument: ${String(marker)}`);
  return Number(match[1]);
}

export function deliver(batch: Delivery[]): void {
  window.__larkspire_ipc!.deliver(batch);
}

/** Lets every pending promise callback and timer run. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
