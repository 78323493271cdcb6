import { AppLogo } from "@/components/app-logo";
import { Button } from "@/components/ui/button";

export type TabId = "protect" | "history" | "guide" | "settings";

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

const tabs: TabId[] = ["protect", "history", "guide", "settings"];

export function AppHeader({
  tab,
  historyCount,
  onSelect,
}: {
  tab: TabId;
  historyCount: number;
  onSelect: (tab: TabId) => void;
}) {
  return (
    <header className="sticky top-0 z-40 flex h-14 shrink-0 items-center gap-6 border-b bg-background/90 px-6 backdrop-blur">
      <div className="flex items-center gap-2">
        <AppLogo className="size-5" />
        <h1 className="text-base font-semibold">Larkspire</h1>
      </div>
      <nav role="tablist" aria-label="Sections" className="flex items-center gap-1">
        {tabs.map((id) => (
          <Button
            key={id}
            role="tab"
            aria-selected={id === tab}
            size="sm"
            variant={id === tab ? "secondary" : "ghost"}
            onClick={() => onSelect(id)}
          >
            {tab_label(id, historyCount)}
          </Button>
        ))}
      </nav>
    </header>
  );
}
