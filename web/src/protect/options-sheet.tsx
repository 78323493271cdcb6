import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle } from "@/components/ui/sheet";
import type { FocusFallback } from "@/lib/focus-return";
import type { MethodEntry } from "@/lib/method-catalog";
import type { KindCounts, ProtectionSettings } from "@/lib/protection-settings";
import { OptionsForm } from "@/protect/options-form";

export type OptionsSheetProps = {
  open: boolean;
  onClose: () => void;
  readyCount: number;
  counts: KindCounts;
  entries: readonly MethodEntry[];
  settings: ProtectionSettings;
  onProtect: (settings: ProtectionSettings) => void;
  /** Takes focus on closing when the button that opened the sheet is disabled by then. */
  focusFallback?: FocusFallback;
};

export function OptionsSheet({
  open,
  onClose,
  readyCount,
  counts,
  entries,
  settings,
  onProtect,
  focusFallback,
}: OptionsSheetProps) {
  return (
    <Sheet open={open} onOpenChange={(next) => !next && onClose()}>
      <SheetContent
        side="right"
        overlayClassName="bg-black/20"
        className="w-full overflow-y-auto sm:max-w-md"
        focusFallback={focusFallback}
      >
        <SheetHeader>
          <SheetTitle>{`Protect ${readyCount} ${readyCount === 1 ? "file" : "files"}`}</SheetTitle>
          <SheetDescription>Choose protections and a strength, then start.</SheetDescription>
        </SheetHeader>
        <div className="px-4 pb-4">
          <OptionsForm entries={entries} counts={counts} initial={settings} onProtect={onProtect} />
        </div>
      </SheetContent>
    </Sheet>
  );
}
