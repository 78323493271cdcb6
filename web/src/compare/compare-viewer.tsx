import type { HistoryRecord } from "@/lib/records";

export type CompareViewerProps = {
  history: HistoryRecord[];
  comparedId: string;
  openCompare: (id: string | null) => void;
};

export function CompareViewer(_: CompareViewerProps) {
  return null;
}
