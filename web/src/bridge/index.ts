// The backend client: what the page's components import.

import { asset_url } from "./asset_url";
import { Channel, invoke, listen } from "./ipc";
import { bridge_global } from "./names";

export * from "./commands";
export * from "./shell";
export type * from "./types";
export { Channel, invoke, listen };
export type { EventMessage } from "./ipc";

declare global {
  interface Window {
    [bridge_global]?: {
      invoke: typeof invoke;
      Channel: typeof Channel;
      listen: typeof listen;
      asset_url: typeof asset_url;
    };
  }
}

// Real-window tests drive the backend through the same client the page uses.
window[bridge_global] = { invoke, Channel, listen, asset_url };
