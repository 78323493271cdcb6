import type { HistoryRecord } from "@/lib/records";

export type HistoryTabProps = {
  history: HistoryRecord[];
  removeHistoryRecord: (id: string) => void;
  openCompare: (id: string | null) => void;
};

export function HistoryTab(_: HistoryTabProps) {
  return <section aria-label="History" className="mx-auto max-w-5xl p-6" />;
}
