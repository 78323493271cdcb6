import * as TabsPrimitive from "@radix-ui/react-tabs";
import type { ComponentProps } from "react";

import { cn } from "@/lib/utils";

export function Tabs(props: ComponentProps<typeof TabsPrimitive.Root>) {
  return <TabsPrimitive.Root data-slot="tabs" {...props} />;
}

/** The tab list: arrow keys move between its tabs, Home and End go to the first and last. */
export function TabsList({ className, onFocus, ...props }: ComponentProps<typeof TabsPrimitive.List>) {
  return (
    <TabsPrimitive.List
      data-slot="tabs-list"
      className={cn("flex items-center gap-1", className)}
      {...props}
      onFocus={(event) => {
        onFocus?.(event);
        // The list is a Tab stop only to pass focus on to its selected tab. Radix
        // skips that after a click on a tab (the tab takes focus before the list
        // hears of the click), which would leave focus on the ringless list.
        if (event.target === event.currentTarget) event.currentTarget.querySelector<HTMLElement>("[role=tab][aria-selected=true]")?.focus();
      }}
    />
  );
}

export function TabsTrigger(props: ComponentProps<typeof TabsPrimitive.Trigger>) {
  return <TabsPrimitive.Trigger data-slot="tabs-trigger" {...props} />;
}

/** A tab's panel, labelled by its tab; a Tab stop of its own, so it draws its ring inside its edges. */
export function TabsContent({ className, ...props }: ComponentProps<typeof TabsPrimitive.Content>) {
  return (
    <TabsPrimitive.Content
      data-slot="tabs-content"
      className={cn("outline-none focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:ring-inset", className)}
      {...props}
    />
  );
}
