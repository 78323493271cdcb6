import { ExternalLinkIcon, FolderOpenIcon, SquareSplitHorizontalIcon, XIcon } from "lucide-react";

import { open_with_default_app, reveal_in_folder } from "@/bridge";
import { IconAction } from "@/components/icon-action";
import { Button } from "@/components/ui/button";
import { HistoryThumb } from "@/history/history-thumb";
import type { HistoryRecord } from "@/lib/records";
import { drawable_records, methods_text, time_suffix } from "@/lib/record-text";
import { base_name } from "@/lib/text";
import { toast_failure } from "@/lib/toast-failure";

export type HistoryTabProps = {
  history: HistoryRecord[];
  removeHistoryRecord: (id: string) => void;
  openCompare: (id: string | null) => void;
};

function HistoryCard({
  record,
  removeHistoryRecord,
  openCompare,
}: { record: HistoryRecord } & Omit<HistoryTabProps, "history">) {
  const { output } = record;
  return (
    // The thumbnail clips itself to the card's corners, rather than the card
    // clipping its content, so that the focus ring of its button shows in full.
    <li className="flex flex-col rounded-xl border bg-card">
      <button
        type="button"
        aria-label={`Compare ${record.name}`}
        className="w-full rounded-t-[calc(var(--radius-xl)-1px)] outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
        onClick={() => openCompare(record.id)}
      >
        <div className="aspect-[4/3] overflow-hidden rounded-t-[calc(var(--radius-xl)-1px)] bg-muted">
          <HistoryThumb record={record} />
        </div>
      </button>
      <div className="flex min-w-0 flex-col gap-2 p-3">
        <div className="truncate text-sm font-medium" title={record.name}>
          {record.name}
        </div>
        {/* The name gives way to the time, which is cut nowhere. */}
        <div className="flex text-xs text-muted-foreground" title={output}>
          <span className="min-w-0 truncate">{base_name(output)}</span>
          <span className="shrink-0 whitespace-pre">{time_suffix(record.time)}</span>
        </div>
        <div className="truncate text-xs text-muted-foreground">{methods_text(record.methods)}</div>
        <div className="flex items-center gap-1">
          <Button variant="outline" size="sm" onClick={() => openCompare(record.id)}>
            <SquareSplitHorizontalIcon aria-hidden className="size-4" />
            Compare
          </Button>
          <IconAction label="Open" onClick={() => toast_failure(open_with_default_app(output))}>
            <ExternalLinkIcon aria-hidden />
          </IconAction>
          <IconAction label="Show in folder" onClick={() => toast_failure(reveal_in_folder(output))}>
            <FolderOpenIcon aria-hidden />
          </IconAction>
          <IconAction label="Remove from list" className="ml-auto" onClick={() => removeHistoryRecord(record.id)}>
            <XIcon aria-hidden />
          </IconAction>
        </div>
      </div>
    </li>
  );
}

/** Every finished protection, newest first, as a grid of cards. */
export function HistoryTab({ history, removeHistoryRecord, openCompare }: HistoryTabProps) {
  const records = drawable_records(history);
  return (
    <section aria-label="History" className="mx-auto max-w-5xl p-6">
      {records.length === 0 ? (
        <div className="rounded-xl border px-4 py-12 text-center text-sm text-muted-foreground">
          Protected files show up here.
        </div>
      ) : (
        <ul className="grid grid-cols-[repeat(auto-fill,minmax(14rem,1fr))] gap-4">
          {records.map((record) => (
            <HistoryCard
              key={record.id}
              record={record}
              removeHistoryRecord={removeHistoryRecord}
              openCompare={openCompare}
            />
          ))}
        </ul>
      )}
    </section>
  );
}
