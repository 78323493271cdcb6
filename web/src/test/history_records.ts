// History records for page tests.

import type { HistoryRecord } from "@/lib/records";

export function history_record(over: Partial<HistoryRecord> = {}): HistoryRecord {
  const id = over.id ?? "r1";
  return {
    id,
    name: `${id}.png`,
    type: "image",
    methods: ["glaze", "nightshade"],
    input: `/home/u/in/${id}.png`,
    output: `/home/u/Documents/Larkspire/${id}-protected.png`,
    thumb: `/home/u/.cache/app/thumbs/${id}.jpg`,
    metrics: {},
    warnings: [],
    time: "2026-03-04T05:06:07.000Z",
    ...over,
  };
}
