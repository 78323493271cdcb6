import { FilmIcon, FolderOpenIcon, ImageIcon, MusicIcon, XIcon } from "lucide-react";
import { memo } from "react";

import { IconAction } from "@/components/icon-action";
import { Button } from "@/components/ui/button";
import { Progress } from "@/components/ui/progress";
import { cn } from "@/lib/utils";
import { probe_summary } from "@/lib/text";
import type { QueueItem, QueueStatus } from "@/protect/queue";

export type RowActions = {
  compare: (historyId: string) => void;
  reveal: (output: string) => void;
  mark: (key: string) => void;
  cancel: (key: string) => void;
  remove: (key: string) => void;
};

function MediaIcon({ type }: { type: string | undefined }) {
  const Icon = type === "audio" ? MusicIcon : type === "video" ? FilmIcon : ImageIcon;
  return <Icon aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />;
}

// In the light theme, running, failed and cancelled take the next darker shade of
// their hue (amber-700, red-700 for the destructive red-600, neutral-600 for the
// muted neutral-500): their small text needs 4.5:1 on the pill's tint.
const pill_colours: Record<QueueStatus, string> = {
  checking: "text-foreground/70 bg-foreground/8",
  ready: "text-foreground/80 bg-foreground/8",
  queued: "text-foreground/80 bg-foreground/8",
  running: "text-amber-700 dark:text-amber-300 bg-amber-400/10",
  done: "text-primary bg-primary/12",
  failed: "text-red-700 dark:text-destructive bg-destructive/12",
  cancelled: "text-neutral-600 dark:text-muted-foreground bg-foreground/8",
};

const pill_labels: Record<Exclude<QueueStatus, "running">, string> = {
  checking: "Checking",
  ready: "Ready",
  queued: "Queued",
  done: "Protected",
  failed: "Failed",
  cancelled: "Cancelled",
};

export function pill_label(item: QueueItem): string {
  return item.status === "running" ? `${Math.round(item.progress)}%` : pill_labels[item.status];
}

export function StatusPill({ item }: { item: QueueItem }) {
  return (
    <span
      data-status={item.status}
      className={cn(
        "inline-flex shrink-0 items-center gap-1.5 rounded-full px-2 py-0.5 text-xs font-medium whitespace-nowrap",
        pill_colours[item.status],
      )}
    >
      <span aria-hidden="true" className="size-1.5 rounded-full bg-current" />
      {pill_label(item)}
    </span>
  );
}

/** The sub-line under a row's name. */
export function row_detail(item: QueueItem): string {
  if (item.error !== undefined) return item.error;
  if (item.status === "running" || item.status === "done") return item.message;
  return item.probe !== undefined ? probe_summary(item.probe) : "";
}

export const QueueRow = memo(function QueueRow({
  item,
  actions,
  position,
  total,
}: {
  item: QueueItem;
  actions: RowActions;
  position?: number;
  total?: number;
}) {
  const regions = item.regions?.length ?? 0;
  return (
    <div role="listitem" aria-posinset={position} aria-setsize={total} data-key={item.key} className="lk-row px-4 py-3">
      <div className="flex items-center gap-3">
        <MediaIcon type={item.probe?.type} />
        <div className="min-w-0 flex-1">
          <div title={item.name} className="truncate text-sm font-medium">
            {item.name}
          </div>
          <div className="truncate text-xs text-muted-foreground">{row_detail(item)}</div>
        </div>
        <StatusPill item={item} />
        {item.status === "done" && item.historyId !== undefined && (
          <>
            <Button variant="outline" size="sm" onClick={() => actions.compare(item.historyId!)}>
              Compare
            </Button>
            <IconAction label="Show in folder" onClick={() => item.output !== undefined && actions.reveal(item.output)}>
              <FolderOpenIcon />
            </IconAction>
          </>
        )}
        {item.status === "ready" && item.probe?.type === "video" && (
          <Button variant="outline" size="sm" onClick={() => actions.mark(item.key)}>
            {regions > 0 ? `Text areas (${regions})` : "Mark text"}
          </Button>
        )}
        {item.status === "queued" || item.status === "running" ? (
          <Button variant="ghost" size="sm" onClick={() => actions.cancel(item.key)}>
            Cancel
          </Button>
        ) : (
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label={`Remove ${item.name} from the list`}
            onClick={() => actions.remove(item.key)}
          >
            <XIcon />
          </Button>
        )}
      </div>
      {item.status === "running" && (
        <Progress value={item.progress} aria-label={`Protecting ${Math.round(item.progress)}%`} className="mt-2" />
      )}
    </div>
  );
});
