import { useEffect, useEffectEvent, useState } from "react";

import { asset_url, probe } from "@/bridge";
import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";
import { ImageSlider } from "@/compare/image-slider";
import { MediaLabel } from "@/compare/media-label";
import { PlayersColumn } from "@/compare/players-column";
import { SidePanel } from "@/compare/side-panel";
import { SyncedVideos } from "@/compare/synced-videos";
import { ZoomView } from "@/compare/zoom-view";
import {
  neighbour,
  presence_for,
  probe_found,
  viewing_area,
  type FilePresence,
  type ViewMode,
} from "@/lib/compare-view";
import { drawable_records } from "@/lib/record-text";
import type { HistoryRecord } from "@/lib/records";

export type CompareViewerProps = {
  history: HistoryRecord[];
  comparedId: string;
  openCompare: (id: string | null) => void;
};

// The asset address of a file; a shell without the asset server shows nothing rather than failing.
function address(path: string): string {
  try {
    return asset_url(path);
  } catch {
    return "";
  }
}

/** Probes both files of the record; answers that come after it changed are dropped. */
function usePresence(record: HistoryRecord | undefined): FilePresence | null {
  const [presence, setPresence] = useState<FilePresence | null>(null);
  const id = record?.id;
  const input = record?.input;
  const output = record?.output;
  useEffect(() => {
    if (id === undefined) return;
    let current = true;
    Promise.allSettled([probe([input ?? ""]), probe([output ?? ""])]).then(([i, o]) => {
      if (current) setPresence({ id, input: probe_found(i), output: probe_found(o) });
    });
    return () => {
      current = false;
    };
  }, [id, input, output]);
  return presence;
}

/** Keys on the slider's handle and on the seek bar move those, not the shown record. */
function moves_itself(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.getAttribute("role") === "slider" || (target instanceof HTMLInputElement && target.type === "range");
}

function ViewingArea({
  record,
  presence,
  mode,
  position,
  onPosition,
}: {
  record: HistoryRecord;
  presence: FilePresence | null;
  mode: ViewMode;
  position: number;
  onPosition: (position: number) => void;
}) {
  const area = viewing_area(record, presence, mode);
  const original = address(record.input);
  const protectedSrc = address(record.output);
  const { name } = record;
  switch (area) {
    case "nothing":
      return null;
    case "protected-missing":
      return <p className="p-8 text-sm text-muted-foreground">The protected file was moved or deleted.</p>;
    case "side-by-side":
      return (
        <div className="grid size-full grid-cols-2 items-center gap-3 p-4">
          {(
            [
              ["Original", original],
              ["Protected", protectedSrc],
            ] as const
          ).map(([label, src]) => (
            <figure key={label} className="relative m-0 flex justify-center">
              <div className="relative">
                <img src={src} alt={`${label}: ${name}`} className="block max-h-[78vh] max-w-full object-contain" />
                <MediaLabel>{label}</MediaLabel>
              </div>
            </figure>
          ))}
        </div>
      );
    case "slider":
      return (
        <ImageSlider original={original} protectedSrc={protectedSrc} name={name} position={position} onPosition={onPosition} />
      );
    case "zoom-original":
      return <ZoomView key="original" src={original} alt={`Original: ${name}`} />;
    case "zoom-protected":
      return <ZoomView key="protected" src={protectedSrc} alt={`Protected: ${name}`} />;
    case "synced-videos":
      return <SyncedVideos original={original} protectedSrc={protectedSrc} name={name} />;
    case "players":
      return (
        <PlayersColumn record={record} original={presence?.input ? original : null} protectedSrc={protectedSrc} />
      );
  }
}

/** One history record as a before-and-after comparison in a large dialog. */
export function CompareViewer({ history, comparedId, openCompare }: CompareViewerProps) {
  const [mode, setMode] = useState<ViewMode>("compare");
  const [position, setPosition] = useState(50);
  const record = drawable_records(history).find((r) => r.id === comparedId);
  const presence = presence_for(usePresence(record), comparedId);

  // The keys always work on the current list, with one listener for the viewer's life.
  const on_key = useEffectEvent((event: KeyboardEvent) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    if (moves_itself(event.target)) return;
    const to = neighbour(drawable_records(history), comparedId, event.key);
    if (to !== null) openCompare(to);
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => on_key(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  if (record === undefined) return null;
  return (
    <Dialog open onOpenChange={(open) => !open && openCompare(null)}>
      <DialogContent
        aria-describedby={undefined}
        className="grid h-[92vh] w-[94vw] max-w-none grid-cols-[minmax(0,1fr)_300px] gap-0 overflow-hidden p-0 sm:max-w-none"
      >
        <DialogTitle className="sr-only">{record.name}</DialogTitle>
        <div data-slot="viewing-area" className="flex min-h-0 min-w-0 items-center justify-center bg-black/85">
          <ViewingArea
            key={record.id}
            record={record}
            presence={presence}
            mode={mode}
            position={position}
            onPosition={setPosition}
          />
        </div>
        <SidePanel
          record={record}
          showModes={record.type === "image" && presence?.input === true && presence.output}
          originalMissing={presence !== null && !presence.input}
          mode={mode}
          onMode={setMode}
        />
      </DialogContent>
    </Dialog>
  );
}
