import { memo, useCallback, useEffect, useRef, useState, useSyncExternalStore, type Ref } from "react";

import type { QueueItem, QueueStore } from "@/protect/queue";
import { QueueRow, type RowActions } from "@/protect/queue-row";

// Rows come in chunks. A chunk far out of view draws an empty block of its last
// height instead of its rows, so a thousand rows cost a redraw what the few
// chunks around the view cost. Each row tells assistive technology its place
// in the whole list.
const chunk_size = 32;
const row_height_guess = 57; // px, a row with its two lines

export function QueueList({
  keys,
  store,
  actions,
  ref,
}: {
  keys: readonly string[];
  store: QueueStore;
  actions: RowActions;
  ref?: Ref<HTMLDivElement>;
}) {
  const parts: (readonly string[])[] = [];
  for (let i = 0; i < keys.length; i += chunk_size) parts.push(keys.slice(i, i + chunk_size));
  // focusable from script only: focus lands here when the control that had it is gone
  return (
    <div
      ref={ref}
      role="list"
      aria-live="polite"
      tabIndex={-1}
      className="lk-list rounded-xl border outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
    >
      {parts.map((part, i) => (
        <RowChunk
          key={part[0]}
          keys={part}
          first={i * chunk_size}
          total={keys.length}
          eager={i < 2}
          store={store}
          actions={actions}
        />
      ))}
    </div>
  );
}

type ChunkProps = {
  keys: readonly string[];
  first: number;
  total: number;
  eager: boolean;
  store: QueueStore;
  actions: RowActions;
};

const same_chunk = (a: ChunkProps, b: ChunkProps) =>
  a.first === b.first &&
  a.total === b.total &&
  a.store === b.store &&
  a.actions === b.actions &&
  a.keys.length === b.keys.length &&
  a.keys.every((k, i) => k === b.keys[i]);

const RowChunk = memo(function RowChunk({ keys, first, total, eager, store, actions }: ChunkProps) {
  const box = useRef<HTMLDivElement>(null);
  const watched = typeof IntersectionObserver === "function";
  const [near, setNear] = useState(eager || !watched);
  const [height, setHeight] = useState<number | null>(null);

  useEffect(() => {
    const element = box.current;
    if (!watched || element === null) return;
    const observer = new IntersectionObserver(
      ([entry]) => {
        // measured while the rows still show, so the empty block keeps their place
        if (!entry.isIntersecting) setHeight(element.getBoundingClientRect().height);
        setNear(entry.isIntersecting);
      },
      { rootMargin: "100% 0px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [watched]);

  return (
    <div
      ref={box}
      role="presentation"
      className="lk-chunk"
      style={near ? undefined : { height: `${height ?? keys.length * row_height_guess}px` }}
    >
      {near &&
        keys.map((key, i) => (
          <ListedRow key={key} store={store} rowKey={key} actions={actions} position={first + i + 1} total={total} />
        ))}
    </div>
  );
}, same_chunk);

/** One row, redrawn only when that row changes. */
function ListedRow({
  store,
  rowKey,
  actions,
  position,
  total,
}: {
  store: QueueStore;
  rowKey: string;
  actions: RowActions;
  position: number;
  total: number;
}) {
  const item = useRow(store, rowKey);
  return item === undefined ? null : <QueueRow item={item} actions={actions} position={position} total={total} />;
}

export function useRow(store: QueueStore, key: string): QueueItem | undefined {
  const subscribe = useCallback((callback: () => void) => store.subscribe_row(key, callback), [store, key]);
  return useSyncExternalStore(subscribe, () => store.find(key));
}
