import { ExternalLinkIcon } from "lucide-react";

import { open_with_default_app } from "@/bridge";
import { Button } from "@/components/ui/button";
import { is_mkv } from "@/lib/compare-view";
import type { HistoryRecord } from "@/lib/records";
import { toast_failure } from "@/lib/toast-failure";

/** Plain players, the protected file first: for sound, MKV videos and videos without their original. */
export function PlayersColumn({
  record,
  original,
  protectedSrc,
}: {
  record: HistoryRecord;
  /** The original's address, or null when it is missing. */
  original: string | null;
  protectedSrc: string;
}) {
  const Player = record.type === "video" ? "video" : "audio";
  return (
    <div data-slot="players" className="flex w-full max-w-[48rem] flex-col gap-5 p-6 text-white">
      <div className="text-sm">Protected</div>
      {is_mkv(record.output) ? (
        <div className="flex flex-col items-start gap-2">
          <Button variant="secondary" onClick={() => toast_failure(open_with_default_app(record.output))}>
            <ExternalLinkIcon aria-hidden />
            Open in default player
          </Button>
          <p className="text-xs text-white/70">Lossless MKV doesn't play inside the app.</p>
        </div>
      ) : (
        <Player src={protectedSrc} controls preload="metadata" aria-label={`Protected: ${record.name}`} className="w-full rounded-md" />
      )}
      {original !== null && (
        <>
          <div className="text-sm">Original</div>
          <Player src={original} controls preload="metadata" aria-label={`Original: ${record.name}`} className="w-full rounded-md" />
        </>
      )}
    </div>
  );
}
