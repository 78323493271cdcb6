import { AppLogo } from "@/components/app-logo";
import { Button } from "@/components/ui/button";
import { TabsList, TabsTrigger } from "@/components/ui/tabs";

export type TabId = "protect" | "history" | "guide" | "settings";

export const tabs: readonly TabId[] = ["protect", "history", "guide", "settings"];

function tab_label(id: TabId, history_count: number): string {
  switch (id) {
    case "protect":
      return "Protect";
    case "history":
      return history_count > 0 ? `History (${history_count})` : "History";
    case "guide":
      return "Guide";
    case "settings":
      return "Settings";
  }
}

/** The logo and the tab list; the panels are the tabs' content in the page's main area. */
export function AppHeader({ tab, historyCount }: { tab: TabId; historyCount: number }) {
  return (
    <header className="sticky top-0 z-40 flex h-14 shrink-0 items-center gap-6 border-b bg-background/90 px-6 backdrop-blur">
      <div className="flex items-center gap-2">
        <AppLogo className="size-5" />
        <h1 className="text-base font-semibold">Larkspire</h1>
      </div>
      <TabsList asChild aria-label="Sections">
        <nav>
          {tabs.map((id) => (
            <TabsTrigger key={id} value={id} asChild>
              <Button size="sm" variant={id === tab ? "secondary" : "ghost"}>
                {tab_label(id, historyCount)}
              </Button>
            </TabsTrigger>
          ))}
        </nav>
      </TabsList>
    </header>
  );
}
