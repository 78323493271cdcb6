// The protection methods the page knows, and which of them the engine offers.

import type { MediaKind } from "@/lib/records";

export type Tier = "standard" | "research";

export type CatalogRow = { id: string; label: string; help: string; media: MediaKind; tier: Tier };

export const MethodCatalog: readonly CatalogRow[] = [
  { id: "glaze", label: "Glaze-style: style cloak", help: "Shifts the style signature models learn from", media: "image", tier: "standard" },
  { id: "nightshade", label: "Nightshade-style: concept poison", help: "Ties the image to a different concept", media: "image", tier: "standard" },
  { id: "antidreambooth", label: "Anti-DreamBooth", help: "Stops personalized models of faces and subjects", media: "image", tier: "research" },
  { id: "mist", label: "Mist", help: "Stops style mimicry and fine-tuning", media: "image", tier: "research" },
  { id: "photoguard", label: "PhotoGuard", help: "Makes AI edits of the image fail", media: "image", tier: "research" },
  { id: "antiprompt", label: "Anti-Prompt", help: "Stops image-to-video AI from animating the image", media: "image", tier: "research" },
  { id: "harmony", label: "HarmonyCloak-style: music", help: "Noise hidden under your music's masking threshold", media: "audio", tier: "standard" },
  {
    id: "vanish",
    label: "Text removal",
    help: "Erases the text areas you mark (subtitles, watermarks) in every frame. The areas stay fixed for the whole video.",
    media: "video",
    tier: "standard",
  },
  { id: "safespeech", label: "SafeSpeech: voice", help: "Stops voice cloning from English speech", media: "audio", tier: "research" },
];

export type MethodEntry = {
  id: string;
  name: string;
  help: string;
  media: MediaKind;
  tier: Tier;
  available: boolean;
  reason?: string;
};

export const unavailable_reason = "Not in this version of the app";

/** Every available entry that the engine does not list becomes unavailable. */
export function mark_unavailable(entries: readonly MethodEntry[], engine_methods: readonly string[] | null | undefined): MethodEntry[] {
  const offered = new Set(Array.isArray(engine_methods) ? engine_methods : []);
  return entries.map((e) => (e.available && !offered.has(e.id) ? { ...e, available: false, reason: unavailable_reason } : e));
}

/** The form's method list for the engine's methods. */
export function method_entries(engine_methods: readonly string[] | null | undefined): MethodEntry[] {
  const all = MethodCatalog.map(({ id, label, help, media, tier }) => ({ id, name: label, help, media, tier, available: true }));
  return mark_unavailable(all, engine_methods);
}
