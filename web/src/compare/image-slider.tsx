import { useRef, type KeyboardEvent, type PointerEvent } from "react";

import { MediaLabel } from "@/compare/media-label";

const held = (v: number) => Math.min(100, Math.max(0, v));

/** The protected picture over the original, split at a handle that follows the pointer. */
export function ImageSlider({
  original,
  protectedSrc,
  name,
  position,
  onPosition,
}: {
  original: string;
  protectedSrc: string;
  name: string;
  position: number;
  onPosition: (position: number) => void;
}) {
  const base = useRef<HTMLImageElement>(null);

  const follow = (event: PointerEvent<HTMLDivElement>) => {
    const rect = base.current?.getBoundingClientRect();
    if (rect === undefined || rect.width <= 0) return;
    onPosition(held(((event.clientX - rect.left) / rect.width) * 100));
  };
  const keys = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowLeft") onPosition(held(position - 2));
    else if (event.key === "ArrowRight") onPosition(held(position + 2));
    else return;
    event.preventDefault();
  };

  return (
    <div data-slot="image-slider" className="flex size-full items-center justify-center" onPointerMove={follow}>
      <div className="relative">
        <img
          ref={base}
          src={original}
          alt={`Original: ${name}`}
          draggable={false}
          className="block max-h-[78vh] max-w-full object-contain select-none"
        />
        <img
          src={protectedSrc}
          alt={`Protected: ${name}`}
          draggable={false}
          className="absolute inset-0 size-full object-contain select-none"
          style={{ clipPath: `inset(0 0 0 ${position}%)` }}
        />
        <div
          role="slider"
          tabIndex={0}
          aria-label="Compare handle"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(position)}
          // Focused, the line gets a black band and the ring around it: the two
          // stand out from each other and between them from a picture of any colour.
          className="absolute inset-y-0 w-0.5 bg-white shadow-[0_0_4px_rgba(0,0,0,0.8)] outline-none focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-black"
          style={{ left: `${position}%` }}
          onKeyDown={keys}
        />
        <MediaLabel>Original</MediaLabel>
        <MediaLabel className="right-2 left-auto">Protected</MediaLabel>
      </div>
    </div>
  );
}
