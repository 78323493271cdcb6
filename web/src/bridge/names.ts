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
