import { PlusIcon } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import {
  asset_url,
  cancel,
  default_output_folder,
  pick_files,
  probe,
  protect,
  reveal_in_folder,
  watch_file_drops,
  type AppInfo,
} from "@/bridge";
import { Button } from "@/components/ui/button";
import { method_entries } from "@/lib/method-catalog";
import { default_settings, type ProtectionSettings } from "@/lib/protection-settings";
import type { HistoryRecord } from "@/lib/records";
import { error_text } from "@/lib/text";
import { show_error } from "@/lib/toasts";
import { cn } from "@/lib/utils";
import { add_files } from "@/protect/file-intake";
import { JobRunner, type RunnerBackend } from "@/protect/job-runner";
import { OptionsSheet } from "@/protect/options-sheet";
import { QueueList, useRow } from "@/protect/queue-list";
import { QueueStore } from "@/protect/queue";
import type { RowActions } from "@/protect/queue-row";
import { RegionDialog } from "@/protect/region-dialog";

export type ProtectTabProps = {
  info: AppInfo | null;
  outDir: string | null;
  addHistoryRecord: (record: HistoryRecord) => void;
  openCompare: (id: string | null) => void;
  /** The backend calls the tab makes; tests hand in a scripted one. */
  backend?: RunnerBackend;
};

const real_backend: RunnerBackend = { probe, protect, cancel, default_output_folder };

/** Where files are added, protected one at a time, and followed to the end. */
export const ProtectTab = memo(function ProtectTab({
  info,
  outDir,
  addHistoryRecord,
  openCompare,
  backend = real_backend,
}: ProtectTabProps) {
  const [store] = useState(() => new QueueStore());
  const { keys, summary } = useSyncExternalStore(store.subscribe, store.view);
  const [dragging, setDragging] = useState(false);
  const [sheet_open, setSheetOpen] = useState(false);
  const [marking, setMarking] = useState<string | null>(null);
  const [remembered, setRemembered] = useState<ProtectionSettings | null>(null);
  const list = useRef<HTMLDivElement>(null);

  const [runner] = useState(() => new JobRunner(store, backend));
  // The runner's loop outlives a redraw: it asks for the latest props through these.
  useLayoutEffect(() => {
    runner.set_hooks({ output_folder: () => outDir, add_history_record: addHistoryRecord });
  }, [runner, outDir, addHistoryRecord]);

  const add = useCallback((paths: string[]) => void add_files(store, paths, backend.probe), [store, backend]);

  // Start-up is measured up to the frame that first shows the tab.
  useLayoutEffect(() => {
    requestAnimationFrame(() => {
      if (performance.getEntriesByName("larkspire:interactive").length === 0) performance.mark("larkspire:interactive");
    });
  }, []);

  // The whole window takes drops, also while another tab shows.
  useEffect(() => {
    let stop: (() => Promise<void>) | null = null;
    let ended = false;
    watch_file_drops(setDragging, add).then(
      (s) => (ended ? void s() : (stop = s)),
      () => {
        // without drops the dialog still adds files
      },
    );
    return () => {
      ended = true;
      void stop?.();
    };
  }, [add]);

  const choose_files = () =>
    pick_files().then(
      (paths) => paths.length > 0 && add(paths),
      (failure: unknown) => show_error(error_text(failure)),
    );

  const entries = useMemo(() => method_entries(info?.methods), [info]);

  const start_protection = (settings: ProtectionSettings) => {
    if (settings.videoMethods.includes("vanish")) {
      const unmarked = store.items.find(
        (item) => item.status === "ready" && item.probe?.type === "video" && !(item.regions?.length ?? 0),
      );
      if (unmarked !== undefined) {
        show_error(`Mark the text to remove in ${unmarked.name} first`);
        return;
      }
    }
    setRemembered(settings);
    setSheetOpen(false);
    store.set(store.items.map((item) => (item.status === "ready" ? { ...item, status: "queued", settings } : item)));
    void runner.run_queue();
  };

  const actions: RowActions = useMemo(
    () => ({
      compare: (id) => openCompare(id),
      reveal: (output) => void reveal_in_folder(output).catch(() => {}),
      mark: (key) => setMarking(key),
      cancel: (key) => runner.cancel_item(key),
      remove: (key) => store.remove(key),
    }),
    [openCompare, runner, store],
  );

  const n = summary.ready.length;

  return (
    <div className="mx-auto flex max-w-5xl flex-col gap-5 p-6">
      <div
        data-dragging={dragging || undefined}
        className={cn(
          "flex flex-col items-center gap-3 rounded-xl border border-dashed border-input px-4 py-8 text-center text-sm text-muted-foreground",
          dragging && "border-ring bg-accent ring-2 ring-ring",
        )}
      >
        <span className="font-medium text-foreground">Drop images, audio or video here</span>
        <Button variant="outline" size="sm" onClick={choose_files}>
          <PlusIcon />
          Choose files
        </Button>
      </div>

      <section aria-label="Files" className="flex flex-col gap-3">
        <div className="flex items-center gap-2">
          <h2 className="mr-auto text-lg font-semibold">Files</h2>
          {summary.has_finished && (
            <Button variant="ghost" size="sm" onClick={() => store.clear_finished()}>
              Clear finished
            </Button>
          )}
          <Button disabled={n === 0} onClick={() => setSheetOpen(true)}>
            {n === 0 ? "Protect files" : `Protect ${n} ${n === 1 ? "file" : "files"}`}
          </Button>
        </div>
        {keys.length === 0 ? (
          <div className="rounded-xl border px-4 py-10 text-center text-sm text-muted-foreground">
            No files yet. Drop some above or choose files.
          </div>
        ) : (
          <QueueList ref={list} keys={keys} store={store} actions={actions} />
        )}
        {summary.busy && (
          <p className="text-xs text-muted-foreground">
            One file at a time · keep Larkspire open until the queue is done.
          </p>
        )}
      </section>

      <OptionsSheet
        open={sheet_open}
        onClose={() => setSheetOpen(false)}
        readyCount={n}
        counts={summary.counts}
        entries={entries}
        settings={remembered ?? default_settings()}
        onProtect={start_protection}
        focusFallback={() => list.current}
      />
      {marking !== null && <MarkedRegions store={store} rowKey={marking} onClose={() => setMarking(null)} />}
    </div>
  );
});

/** The region dialog of one row; its changes are kept on the row at once. */
function MarkedRegions({ store, rowKey, onClose }: { store: QueueStore; rowKey: string; onClose: () => void }) {
  const item = useRow(store, rowKey);
  if (item === undefined) return null;
  return (
    <RegionDialog
      name={item.name}
      src={safe_asset_url(item.path)}
      boxes={item.regions ?? []}
      onChange={(regions) => store.change(rowKey, () => ({ regions }))}
      onClose={onClose}
    />
  );
}

function safe_asset_url(path: string): string | null {
  try {
    return asset_url(path);
  } catch {
    return null;
  }
}
