import { PauseIcon, PlayIcon } from "lucide-react";
import { useRef, useState } from "react";

import { Button } from "@/components/ui/button";
import { MediaLabel } from "@/compare/media-label";
import { format_clock } from "@/lib/clock";

// How far the original may drift from the protected video before it is set back.
const drift_limit = 0.3;

/** The original and the protected video side by side, played, paused and sought together. */
export function SyncedVideos({ original, protectedSrc, name }: { original: string; protectedSrc: string; name: string }) {
  const lead = useRef<HTMLVideoElement>(null);
  const follower = useRef<HTMLVideoElement>(null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);

  const both = () => [lead.current, follower.current].filter((v): v is HTMLVideoElement => v !== null);

  const follow = () => {
    const p = lead.current;
    const o = follower.current;
    if (p === null) return;
    setTime(p.currentTime);
    if (o !== null && Math.abs(o.currentTime - p.currentTime) > drift_limit) o.currentTime = p.currentTime;
  };
  const toggle = () => {
    if (playing) {
      for (const v of both()) v.pause();
      // the two stopped a moment apart: show the same frame side by side
      if (lead.current !== null && follower.current !== null) follower.current.currentTime = lead.current.currentTime;
    } else
      for (const v of both())
        v.play()?.catch(() => {
          // a video that refuses to start is left as it is
        });
  };
  const seek = (value: number) => {
    const to = Math.min(duration, Math.max(0, Number.isFinite(value) ? value : 0));
    for (const v of both()) v.currentTime = to;
    setTime(to);
  };

  const video = (label: "Original" | "Protected", src: string) => (
    <div className="relative">
      <video
        ref={label === "Protected" ? lead : follower}
        src={src}
        muted
        playsInline
        preload="metadata"
        aria-label={`${label}: ${name}`}
        className="w-full rounded-md"
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        {...(label === "Protected"
          ? {
              onLoadedMetadata: () => setDuration(Number.isFinite(lead.current?.duration) ? lead.current!.duration : 0),
              onTimeUpdate: follow,
            }
          : {})}
      />
      <MediaLabel>{label}</MediaLabel>
    </div>
  );

  return (
    <div data-slot="synced-videos" className="flex w-full max-w-[72rem] flex-col gap-3 p-4 text-white">
      <div className="grid grid-cols-2 items-start gap-3">
        {video("Original", original)}
        {video("Protected", protectedSrc)}
      </div>
      <div className="flex items-center gap-3">
        <Button variant="secondary" size="icon-sm" aria-label={playing ? "Pause" : "Play"} onClick={toggle}>
          {playing ? <PauseIcon aria-hidden /> : <PlayIcon aria-hidden />}
        </Button>
        <input
          type="range"
          aria-label="Seek both videos"
          className="flex-1"
          min={0}
          max={duration}
          step={0.1}
          value={Math.min(time, duration)}
          onChange={(event) => seek(Number(event.target.value))}
        />
        <span className="text-xs text-white/80 tabular-nums">
          {format_clock(time)} / {format_clock(duration)}
        </span>
      </div>
    </div>
  );
}
