import * as SheetPrimitive from "@radix-ui/react-dialog";
import type { ComponentProps } from "react";

import { CloseButton, type ContentProps } from "@/components/ui/dialog";
import { useFocusReturn } from "@/lib/focus-return";
import { cn } from "@/lib/utils";

export function Sheet(props: ComponentProps<typeof SheetPrimitive.Root>) {
  return <SheetPrimitive.Root data-slot="sheet" {...props} />;
}

type Side = "top" | "right" | "bottom" | "left";

const sides: Record<Side, string> = {
  right: "inset-y-0 right-0 h-full w-3/4 border-l sm:max-w-sm",
  left: "inset-y-0 left-0 h-full w-3/4 border-r sm:max-w-sm",
  top: "inset-x-0 top-0 h-auto border-b",
  bottom: "inset-x-0 bottom-0 h-auto border-t",
};

export function SheetContent({
  className,
  children,
  side = "right",
  overlayClassName,
  focusFallback,
  onOpenAutoFocus,
  onCloseAutoFocus,
  ...props
}: ContentProps & { side?: Side }) {
  const focus = useFocusReturn({ focusFallback, onOpenAutoFocus, onCloseAutoFocus });
  return (
    <SheetPrimitive.Portal>
      <SheetPrimitive.Overlay
        data-slot="sheet-overlay"
        className={cn("lk-fade fixed inset-0 z-50 bg-black/40", overlayClassName)}
      />
      <SheetPrimitive.Content
        data-slot="sheet-content"
        data-side={side}
        {...focus}
        className={cn(
          "lk-slide fixed z-50 flex flex-col gap-4 bg-background text-sm shadow-lg outline-none",
          sides[side],
          className,
        )}
        {...props}
      >
        {children}
        <CloseButton className="top-3 right-3" />
      </SheetPrimitive.Content>
    </SheetPrimitive.Portal>
  );
}

export function SheetHeader({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="sheet-header" className={cn("flex flex-col gap-1.5 p-4 pr-12", className)} {...props} />;
}

export function SheetTitle({ className, ...props }: ComponentProps<typeof SheetPrimitive.Title>) {
  return (
    <SheetPrimitive.Title data-slot="sheet-title" className={cn("text-base font-medium text-foreground", className)} {...props} />
  );
}

export function SheetDescription({ className, ...props }: ComponentProps<typeof SheetPrimitive.Description>) {
  return (
    <SheetPrimitive.Description
      data-slot="sheet-description"
      className={cn("text-sm text-muted-foreground", className)}
      {...props}
    />
  );
}
