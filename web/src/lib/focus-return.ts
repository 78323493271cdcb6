import { useRef } from "react";

/** Where focus goes when a dialog closes and the control that opened it can no longer take it. */
export type FocusFallback = () => HTMLElement | null | undefined;

export type FocusReturnProps = {
  focusFallback?: FocusFallback;
  onOpenAutoFocus?: (event: Event) => void;
  onCloseAutoFocus?: (event: Event) => void;
};

/**
 * The auto-focus handlers of a dialog or sheet that give focus back, on closing,
 * to the control that had it when it opened. Radix gives it back to a trigger
 * only, and ours open from state, so without this focus would fall to the
 * document and the next Tab would start at the top of the page. When that
 * control is disabled, hidden or gone by then, `focusFallback` takes it.
 * A caller's own handler runs first and may keep focus where it wants it.
 */
export function useFocusReturn({ focusFallback, onOpenAutoFocus, onCloseAutoFocus }: FocusReturnProps) {
  const opener = useRef<Element | null>(null);
  return {
    onOpenAutoFocus: (event: Event) => {
      opener.current = document.activeElement;
      onOpenAutoFocus?.(event);
    },
    onCloseAutoFocus: (event: Event) => {
      onCloseAutoFocus?.(event);
      if (event.defaultPrevented) return;
      event.preventDefault();
      const target = opener.current;
      opener.current = null;
      if (target instanceof HTMLElement && target !== document.body) {
        target.focus();
        if (document.activeElement === target) return;
      }
      focusFallback?.()?.focus();
    },
  };
}
