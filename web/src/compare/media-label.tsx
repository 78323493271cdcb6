import { cn } from "@/lib/utils";

/** The small "Original" / "Protected" tag laid over a picture or video. */
export function MediaLabel({ children, className }: { children: string; className?: string }) {
  return (
    <span
      className={cn("pointer-events-none absolute top-2 left-2 rounded bg-black/60 px-1.5 py-0.5 text-xs text-white", className)}
    >
      {children}
    </span>
  );
}
