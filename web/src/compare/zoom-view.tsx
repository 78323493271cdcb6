import { MinusIcon, PlusIcon } from "lucide-react";
import { useEffect, useRef, useState, type PointerEvent } from "react";

import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { actual_size_scale, fit, panned, wheel_scale, with_scale, zoom_label, zoom_step, type ZoomState } from "@/lib/zoom";

type Point = { x: number; y: number };

const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

/** One picture that zooms (wheel, pinch, toolbar) up to eight times and pans while zoomed. */
export function ZoomView({ src, alt }: { src: string; alt: string }) {
  const [view, setView] = useState<ZoomState>(fit);
  const area = useRef<HTMLDivElement>(null);
  const picture = useRef<HTMLImageElement>(null);
  const pointers = useRef(new Map<number, Point>());
  const pinch = useRef(0);

  // A passive listener could not keep the page from scrolling.
  useEffect(() => {
    const element = area.current;
    if (element === null) return;
    const on_wheel = (event: WheelEvent) => {
      event.preventDefault();
      setView((v) => with_scale(v, wheel_scale(v.scale, event.deltaY)));
    };
    element.addEventListener("wheel", on_wheel, { passive: false });
    return () => element.removeEventListener("wheel", on_wheel);
  }, []);

  const press = (event: PointerEvent<HTMLDivElement>) => {
    event.currentTarget.setPointerCapture?.(event.pointerId);
    pointers.current.set(event.pointerId, { x: event.clientX, y: event.clientY });
  };
  const release = (event: PointerEvent<HTMLDivElement>) => {
    pointers.current.delete(event.pointerId);
    pinch.current = 0;
  };
  const move = (event: PointerEvent<HTMLDivElement>) => {
    const all = pointers.current;
    const last = all.get(event.pointerId);
    if (last === undefined) return;
    const now = { x: event.clientX, y: event.clientY };
    all.set(event.pointerId, now);
    if (all.size === 2) {
      const [a, b] = [...all.values()];
      const d = distance(a, b);
      const before = pinch.current;
      if (before > 0 && d > 0) setView((v) => with_scale(v, (v.scale * d) / before));
      pinch.current = d;
      return;
    }
    setView((v) => panned(v, now.x - last.x, now.y - last.y));
  };

  const actual_size = () => {
    const img = picture.current;
    if (img === null) return;
    const shown = img.getBoundingClientRect().width;
    setView((v) => with_scale(v, actual_size_scale(img.naturalWidth, shown, v.scale)));
  };

  return (
    <div
      ref={area}
      data-slot="zoom-view"
      className={cn(
        "relative flex size-full touch-none items-center justify-center overflow-hidden select-none",
        view.scale > 1 && "cursor-grab active:cursor-grabbing",
      )}
      onPointerDown={press}
      onPointerMove={move}
      onPointerUp={release}
      onPointerCancel={release}
    >
      <img
        ref={picture}
        src={src}
        alt={alt}
        draggable={false}
        className="max-h-[78vh] max-w-full object-contain"
        style={{ transform: `translate(${view.x}px, ${view.y}px) scale(${view.scale})` }}
      />
      <div
        role="toolbar"
        aria-label="Zoom"
        className="absolute top-3 left-3 flex items-center gap-1 rounded-md bg-background/80 p-1 backdrop-blur"
        onPointerDown={(event) => event.stopPropagation()}
      >
        <Button variant="ghost" size="icon-sm" aria-label="Zoom out" onClick={() => setView((v) => with_scale(v, v.scale / zoom_step))}>
          <MinusIcon aria-hidden />
        </Button>
        <span className="w-11 text-center text-xs tabular-nums" data-slot="zoom-level">
          {zoom_label(view.scale)}
        </span>
        <Button variant="ghost" size="icon-sm" aria-label="Zoom in" onClick={() => setView((v) => with_scale(v, v.scale * zoom_step))}>
          <PlusIcon aria-hidden />
        </Button>
        <Button variant="ghost" size="sm" onClick={() => setView(fit)}>
          Fit
        </Button>
        <Button variant="ghost" size="sm" onClick={actual_size}>
          Actual size
        </Button>
      </div>
    </div>
  );
}
