import { ExternalLinkIcon, FolderOpenIcon } from "lucide-react";
import { useId } from "react";

import { open_with_default_app, reveal_in_folder } from "@/bridge";
import { Button } from "@/components/ui/button";
import { ScrollArea } from "@/components/ui/scroll-area";
import { metric_text, view_modes, type ViewMode } from "@/lib/compare-view";
import { methods_text, with_time } from "@/lib/record-text";
import type { HistoryRecord } from "@/lib/records";
import { base_name } from "@/lib/text";
import { toast_failure } from "@/lib/toast-failure";

/** The record's details, view modes, metrics, warnings and the buttons for the protected file. */
export function SidePanel({
  record,
  showModes,
  originalMissing,
  mode,
  onMode,
}: {
  record: HistoryRecord;
  showModes: boolean;
  originalMissing: boolean;
  mode: ViewMode;
  onMode: (mode: ViewMode) => void;
}) {
  const metrics = Object.entries(record.metrics);
  const { warnings } = record;
  const nameId = useId();
  // Every line stays inside the panel's width: one-line texts cut with an
  // ellipsis, the others break anywhere, since a stored text may be one long word.
  return (
    <ScrollArea className="min-h-0 border-l bg-background" labelledBy={nameId}>
      <div className="flex flex-col gap-4 p-4">
        {/* clear of the dialog's close button, which sits over the panel's corner */}
        <div id={nameId} className="truncate pr-6 font-medium" title={record.name}>
          {record.name}
        </div>
        <div className="text-xs wrap-anywhere text-muted-foreground">{with_time(record.type, record.time)}</div>
        <div className="truncate text-xs text-muted-foreground" title={record.output}>
          Saved as {base_name(record.output)}
        </div>
        <div className="text-sm wrap-anywhere text-muted-foreground">{methods_text(record.methods)}</div>
        {showModes && (
          <div role="group" aria-label="View" className="grid grid-cols-2 gap-1 rounded-md border p-1">
            {view_modes.map(({ mode: m, label }) => (
              <Button
                key={m}
                size="sm"
                variant={m === mode ? "secondary" : "ghost"}
                aria-pressed={m === mode}
                onClick={() => onMode(m)}
              >
                {label}
              </Button>
            ))}
          </div>
        )}
        {originalMissing && <p className="text-xs text-muted-foreground">The original file was moved or deleted.</p>}
        {metrics.length > 0 && (
          <dl className="grid grid-cols-2 gap-2 text-sm">
            {metrics.map(([name, value]) => (
              <div key={name} className="min-w-0 rounded-md border p-2">
                <dt className="truncate text-xs text-muted-foreground" title={name}>
                  {name}
                </dt>
                <dd className="truncate" title={metric_text(value)}>
                  {metric_text(value)}
                </dd>
              </div>
            ))}
          </dl>
        )}
        {warnings.map((warning, i) => (
          <p key={i} className="rounded-md border border-amber-500/40 bg-amber-500/10 p-2 text-xs wrap-anywhere">
            {warning}
          </p>
        ))}
        <div className="flex flex-col gap-2">
          <Button variant="outline" className="w-full" onClick={() => toast_failure(reveal_in_folder(record.output))}>
            <FolderOpenIcon aria-hidden />
            Show in folder
          </Button>
          <Button variant="outline" className="w-full" onClick={() => toast_failure(open_with_default_app(record.output))}>
            <ExternalLinkIcon aria-hidden />
            Open
          </Button>
        </div>
        <p className="text-xs text-muted-foreground">← → to move between files</p>
      </div>
    </ScrollArea>
  );
}
