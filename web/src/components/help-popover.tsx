import { InfoIcon } from "lucide-react";

import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";

/**
 * The "ⓘ" button of a help text; nothing at all for an empty text. The mark is
 * drawn, not typed: many desktops (Debian's default fonts among them) have no
 * glyph for U+24D8 and would show an empty box.
 */
export function HelpPopover({ text }: { text: string | undefined }) {
  if (!text) return null;
  return (
    <Popover>
      <PopoverTrigger
        aria-label={`More info: ${text}`}
        className="inline-flex size-4 shrink-0 items-center justify-center rounded-full text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring"
      >
        <InfoIcon aria-hidden className="size-4" />
      </PopoverTrigger>
      <PopoverContent side="left" className="w-64 text-xs leading-relaxed">
        {text}
      </PopoverContent>
    </Popover>
  );
}
