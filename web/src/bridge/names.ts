// Made by tools/bridge_contract/generate.mjs from src/bridge/contract.json: change that file, not this one.
// The names page and backend meet under, and the bounds both keep.

export const message_handler = "larkspire";
export const ipc_global = "__larkspire_ipc";
export const ipc_deliver = "deliver";
export const config_global = "__LARKSPIRE__";
export const config_asset_base = "assetBase";
export const config_page_media_base = "pageMediaBase";
export const bridge_global = "__LARKSPIRE_BRIDGE__";
export const channel_marker = "__CHANNEL__:";
export const call_depth_cut = 1000;

// Texts the user may meet from either side.
export const gpu_requirement = "GPU methods need Windows or Linux with an NVIDIA graphics card.";

// The events the backend sends the page's listeners (PageEvents in types.ts).
export const drag_enter_event = "larkspire://drag-enter";
export const drag_over_event = "larkspire://drag-over";
export const drag_drop_event = "larkspire://drag-drop";
export const drag_leave_event = "larkspire://drag-leave";
