import * as ScrollAreaPrimitive from "@radix-ui/react-scroll-area";
import { useEffect, useRef, useState, type ComponentProps, type RefObject } from "react";

import { cn } from "@/lib/utils";

/** Whether the element's content is taller than the element, followed as either changes size. */
function useScrolls(viewport: RefObject<HTMLDivElement | null>, content: RefObject<HTMLDivElement | null>) {
  const [scrolls, setScrolls] = useState(false);
  useEffect(() => {
    const v = viewport.current;
    const c = content.current;
    if (v === null || c === null) return;
    const check = () => setScrolls(v.scrollHeight > v.clientHeight);
    check();
    const observer = new ResizeObserver(check);
    observer.observe(v);
    observer.observe(c);
    return () => observer.disconnect();
  }, [viewport, content]);
  return scrolls;
}

/**
 * A vertically scrolling area. Its content takes the viewport's width (Radix's
 * own content wrapper is a table that grows with its widest line), so long lines
 * wrap or cut instead of widening the area. While it scrolls, its viewport is a
 * Tab stop, so the keyboard can scroll it too.
 */
export function ScrollArea({
  className,
  children,
  labelledBy,
  ...props
}: ComponentProps<typeof ScrollAreaPrimitive.Root> & { labelledBy?: string }) {
  const viewport = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const scrolls = useScrolls(viewport, content);
  return (
    <ScrollAreaPrimitive.Root data-slot="scroll-area" className={cn("relative overflow-hidden", className)} {...props}>
      <ScrollAreaPrimitive.Viewport
        ref={viewport}
        data-slot="scroll-area-viewport"
        disableImplicitContentElement
        tabIndex={scrolls ? 0 : undefined}
        role={scrolls && labelledBy !== undefined ? "region" : undefined}
        aria-labelledby={scrolls ? labelledBy : undefined}
        // inset: the area's own clipping would cut a ring drawn outside it
        className="size-full rounded-[inherit] outline-none focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:ring-inset"
      >
        <ScrollAreaPrimitive.Content ref={content} data-slot="scroll-area-content" style={{ display: "block" }}>
          {children}
        </ScrollAreaPrimitive.Content>
      </ScrollAreaPrimitive.Viewport>
      <ScrollBar />
      <ScrollAreaPrimitive.Corner />
    </ScrollAreaPrimitive.Root>
  );
}

export function ScrollBar({
  className,
  orientation = "vertical",
  ...props
}: ComponentProps<typeof ScrollAreaPrimitive.ScrollAreaScrollbar>) {
  return (
    <ScrollAreaPrimitive.ScrollAreaScrollbar
      data-slot="scroll-area-scrollbar"
      orientation={orientation}
      className={cn(
        "flex touch-none p-px transition-colors select-none",
        orientation === "vertical" && "h-full w-2.5 border-l border-l-transparent",
        orientation === "horizontal" && "h-2.5 flex-col border-t border-t-transparent",
        className,
      )}
      {...props}
    >
      <ScrollAreaPrimitive.ScrollAreaThumb data-slot="scroll-area-thumb" className="relative flex-1 rounded-full bg-border" />
    </ScrollAreaPrimitive.ScrollAreaScrollbar>
  );
}
