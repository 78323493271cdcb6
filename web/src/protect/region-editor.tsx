import { PauseIcon, PlayIcon, RotateCcwIcon, RotateCwIcon } from "lucide-react";
import { useEffect, useEffectEvent, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

import type { RegionBox } from "@/bridge/types";
import { Button } from "@/components/ui/button";
import { Slider } from "@/components/ui/slider";
import {
  begin_draw,
  clock_text,
  finish,
  follow,
  seek_target,
  surface_point,
  without_box,
  type Gesture,
} from "@/lib/region-geometry";

const step_seconds = 0.5;

export type RegionEditorProps = {
  src: string;
  boxes: readonly RegionBox[];
  onChange: (boxes: RegionBox[]) => void;
  /** The most the video may take of the height (a CSS length); it narrows to keep its shape. */
  maxVideoHeight?: string;
};

// width over height of a common frame, until the video's own is known
const usual_shape = 16 / 9;

/** Width over height of the video's frame. */
function frame_shape(video: HTMLVideoElement): number {
  return video.videoWidth > 0 && video.videoHeight > 0 ? video.videoWidth / video.videoHeight : usual_shape;
}

/** A video with up to 8 boxes drawn, moved and resized over it, and its own play and seek controls. */
export function RegionEditor({ src, boxes, onChange, maxVideoHeight }: RegionEditorProps) {
  const surface = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const gesture = useRef<Gesture | null>(null);
  // the boxes as last reported, so movements between redraws build on each other
  const latest = useRef<readonly RegionBox[]>(boxes);
  useLayoutEffect(() => {
    latest.current = boxes;
  }, [boxes]);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [shape, setShape] = useState(usual_shape);

  const known = Number.isFinite(duration) && duration > 0;

  const report = (next: RegionBox[]) => {
    latest.current = next;
    onChange(next);
  };

  const point = (event: { clientX: number; clientY: number }) =>
    surface_point(event.clientX, event.clientY, surface.current!.getBoundingClientRect());

  const press = (event: ReactPointerEvent, start: (p: ReturnType<typeof point>) => Gesture | null) => {
    if (event.button !== 0 || gesture.current !== null) return;
    // no text selection or focus change follows a press on the video
    event.preventDefault();
    const g = start(point(event));
    if (g === null) return;
    gesture.current = g;
    surface.current!.setPointerCapture(event.pointerId);
  };

  const press_surface = (event: ReactPointerEvent) =>
    press(event, (p) => {
      const drawn = begin_draw(latest.current, p);
      if (drawn === null) return null;
      report(drawn.boxes);
      return drawn.gesture;
    });

  const press_box = (event: ReactPointerEvent, index: number, mode: "move" | "resize") => {
    event.stopPropagation();
    press(event, (p) => ({ mode, index, start: p, box: latest.current[index] }));
  };

  const move = (event: ReactPointerEvent) => {
    const g = gesture.current;
    if (g !== null) report(follow(latest.current, g, point(event)));
  };

  // A release, a cancelled pointer or a lost capture all end the gesture the same way.
  const end = () => {
    const g = gesture.current;
    if (g === null) return;
    gesture.current = null;
    const next = finish(latest.current, g);
    if (next.length !== latest.current.length) report(next);
  };

  // Closing the dialog mid-gesture must not leave a half-drawn box behind.
  const end_on_close = useEffectEvent(end);
  useEffect(() => () => end_on_close(), []);

  const seek = (to: number) => {
    const v = video.current;
    const target = seek_target(to, v?.duration ?? 0);
    if (v !== null) v.currentTime = target;
    setTime(target);
  };

  const toggle_play = () => {
    const v = video.current;
    if (v === null) return;
    if (v.paused) v.play().catch(() => {});
    else v.pause();
  };

  return (
    <div className="grid gap-3">
      {/* The surface is exactly the video's frame, so boxes are fractions of the frame;
          a height limit narrows both together, centred. */}
      <div
        ref={surface}
        data-testid="region-surface"
        className="relative mx-auto w-full touch-none select-none"
        style={maxVideoHeight === undefined ? undefined : { maxWidth: `calc(${maxVideoHeight} * ${shape})` }}
        onPointerDown={press_surface}
        onPointerMove={move}
        onPointerUp={end}
        onPointerCancel={end}
        onLostPointerCapture={end}
      >
        <video
          ref={video}
          src={src}
          muted
          playsInline
          preload="auto"
          className="pointer-events-none block h-auto w-full rounded-md bg-black"
          onTimeUpdate={(e) => setTime(e.currentTarget.currentTime)}
          onLoadedMetadata={(e) => {
            setDuration(e.currentTarget.duration);
            setShape(frame_shape(e.currentTarget));
          }}
          onDurationChange={(e) => setDuration(e.currentTarget.duration)}
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
        />
        {boxes.map((box, i) => (
          <div
            key={i}
            role="button"
            aria-label={`Move area ${i + 1}`}
            className="absolute cursor-move border-2 border-primary bg-primary/20"
            style={{ left: `${box[0] * 100}%`, top: `${box[1] * 100}%`, width: `${box[2] * 100}%`, height: `${box[3] * 100}%` }}
            onPointerDown={(e) => press_box(e, i, "move")}
          >
            <button
              type="button"
              aria-label={`Delete area ${i + 1}`}
              className="absolute -top-2 -right-2 z-10 flex size-4 items-center justify-center rounded-full bg-primary text-[0.65rem] leading-none text-primary-foreground"
              onPointerDown={(e) => e.stopPropagation()}
              onClick={() => report(without_box(latest.current, i))}
            >
              ×
            </button>
            <div
              role="button"
              aria-label={`Resize area ${i + 1}`}
              className="absolute -right-1.5 -bottom-1.5 size-3 cursor-nwse-resize border border-primary-foreground bg-primary"
              onPointerDown={(e) => press_box(e, i, "resize")}
            />
          </div>
        ))}
      </div>

      <div className="flex items-center gap-2">
        <Button variant="outline" size="icon-sm" aria-label={playing ? "Pause" : "Play"} onClick={toggle_play}>
          {playing ? <PauseIcon /> : <PlayIcon />}
        </Button>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={`Back ${step_seconds} seconds`}
          onClick={() => seek((video.current?.currentTime ?? 0) - step_seconds)}
        >
          <RotateCcwIcon />
        </Button>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={`Forward ${step_seconds} seconds`}
          onClick={() => seek((video.current?.currentTime ?? 0) + step_seconds)}
        >
          <RotateCwIcon />
        </Button>
        {known ? (
          <Slider
            className="flex-1"
            min={0}
            max={duration}
            step={0.1}
            value={[Math.min(time, duration)]}
            onValueChange={([v]) => seek(v)}
            aria-label="Seek"
          />
        ) : (
          // an empty range until the video's length is known (a slider of 0…0 has no thumb place)
          <div
            role="slider"
            aria-label="Seek"
            aria-valuemin={0}
            aria-valuemax={0}
            aria-valuenow={0}
            aria-disabled="true"
            className="h-1.5 flex-1 rounded-full bg-muted"
          />
        )}
        <span className="text-xs whitespace-nowrap text-muted-foreground tabular-nums">
          {clock_text(time)} / {clock_text(duration)}
        </span>
      </div>
      <p className="text-xs text-muted-foreground">
        Play the video to find the text, then drag over the video to draw boxes around it. The boxes stay fixed for
        the whole video.
      </p>
    </div>
  );
}
