import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";

import { app_info, type AppInfo } from "@/bridge";
import { CompareViewer } from "@/compare/compare-viewer";
import { GuideTab } from "@/guide/guide-tab";
import { HistoryTab } from "@/history/history-tab";
import { ProtectTab } from "@/protect/protect-tab";
import { SettingsTab } from "@/settings/settings-tab";
import { Tabs, TabsContent } from "@/components/ui/tabs";
import { AppHeader, tabs, type TabId } from "@/app/app-header";
import { ErrorScreen, LoadingScreen } from "@/app/screens";
import { drawable_records } from "@/lib/record-text";
import { with_record, without_record, type HistoryRecord } from "@/lib/records";
import { load_history, load_settings, output_folder_of, save_history, save_settings } from "@/lib/storage";
import { error_text } from "@/lib/text";

export type AppState = { at: "loading" } | { at: "ready" } | { at: "error"; message: string };

/**
 * The page's root: waits for the engine, then holds what outlives a tab switch.
 * `firstAnswer` is an app_info call already under way when the page started.
 */
export function AppRoot({ firstAnswer }: { firstAnswer?: Promise<AppInfo> }) {
  const [state, setState] = useState<AppState>({ at: "loading" });
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [tab, setTab] = useState<TabId>("protect");
  const [history, setHistory] = useState<HistoryRecord[]>(load_history);
  const [outDir, setOutDir] = useState<string | null>(() => output_folder_of(load_settings()));
  const [compared, setCompared] = useState<string | null>(null);

  // The list as last changed, so that changes made between redraws build on each other.
  const history_now = useRef(history);
  const change_history = useCallback((next: HistoryRecord[]) => {
    history_now.current = next;
    save_history(next);
    setHistory(next);
  }, []);

  // One app_info call at a time, also when the effect runs twice.
  const asking = useRef(false);
  const started = useRef(firstAnswer);
  const ask_engine = useCallback(() => {
    if (asking.current) return;
    asking.current = true;
    setState({ at: "loading" });
    const answer = started.current ?? app_info();
    started.current = undefined;
    answer.then(
      (answer) => {
        asking.current = false;
        setInfo(answer);
        setState({ at: "ready" });
      },
      (failure: unknown) => {
        asking.current = false;
        setState({ at: "error", message: "The protection engine didn't start: " + error_text(failure) });
      },
    );
  }, []);
  // before the first paint, so an answer already in hand shows at once
  useLayoutEffect(ask_engine, [ask_engine]);

  const add_history_record = useCallback(
    (record: HistoryRecord) => change_history(with_record(history_now.current, record)),
    [change_history],
  );
  const remove_history_record = useCallback(
    (id: string) => change_history(without_record(history_now.current, id)),
    [change_history],
  );
  const open_compare = useCallback((id: string | null) => setCompared(id), []);
  const set_output_folder = useCallback((folder: string | null) => {
    setOutDir(folder);
    save_settings({ ...load_settings(), outDir: folder });
  }, []);
  const refresh_app_info = useCallback(() => {
    app_info().then(setInfo, () => {
      // the engine information in hand stays
    });
  }, []);

  // the header counts the cards the History tab draws, not what a damaged store holds
  const drawn = useMemo(() => drawable_records(history).length, [history]);

  if (state.at === "loading") return <LoadingScreen />;
  if (state.at === "error") return <ErrorScreen message={state.message} onRetry={ask_engine} />;

  return (
    <Tabs value={tab} onValueChange={(value) => setTab(tab_of(value))} className="flex min-h-screen flex-col">
      <AppHeader tab={tab} historyCount={drawn} />
      <main className="flex-1">
        {/* mounted always, so its list, running queue and drop subscription outlive a tab switch */}
        <TabsContent value="protect" forceMount hidden={tab !== "protect"}>
          <ProtectTab info={info} outDir={outDir} addHistoryRecord={add_history_record} openCompare={open_compare} />
        </TabsContent>
        <TabsContent value="history">
          <HistoryTab history={history} removeHistoryRecord={remove_history_record} openCompare={open_compare} />
        </TabsContent>
        <TabsContent value="guide">
          <GuideTab />
        </TabsContent>
        <TabsContent value="settings">
          <SettingsTab
            info={info}
            outDir={outDir}
            setOutputFolder={set_output_folder}
            refreshAppInfo={refresh_app_info}
          />
        </TabsContent>
      </main>
      {compared !== null && <CompareViewer history={history} comparedId={compared} openCompare={open_compare} />}
    </Tabs>
  );
}

const tab_of = (value: string): TabId => tabs.find((id) => id === value) ?? "protect";
