import { FilmIcon, ImageIcon, MusicIcon } from "lucide-react";
import { useState } from "react";

import { asset_url } from "@/bridge";
import type { HistoryRecord } from "@/lib/records";

function address_of(thumb: string | null | undefined): string | null {
  if (typeof thumb !== "string" || thumb === "") return null;
  try {
    return asset_url(thumb);
  } catch {
    return null;
  }
}

/** A record's thumbnail, or the icon of its media kind when it has none or it does not load. */
export function HistoryThumb({ record }: { record: HistoryRecord }) {
  const [failed, setFailed] = useState(false);
  const src = address_of(record.thumb);
  if (src === null || failed) {
    const Icon = record.type === "audio" ? MusicIcon : record.type === "video" ? FilmIcon : ImageIcon;
    return (
      <div className="flex size-full items-center justify-center" data-placeholder={record.type ?? "image"}>
        <Icon aria-hidden className="size-10 text-muted-foreground" />
      </div>
    );
  }
  return <img src={src} alt="" loading="lazy" className="size-full object-cover" onError={() => setFailed(true)} />;
}
