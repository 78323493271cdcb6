import { useRef, useState } from "react";

import { open_link } from "@/bridge";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { link_action } from "@/lib/guide-links";
import { toast_failure } from "@/lib/toast-failure";

const first_title = "Choosing your protection · Larkspire Studio";

/**
 * The full guide in a frame of the app's own origin. Its own pages open in the
 * frame; any other link goes to the default browser and the frame keeps its page.
 * Escape closes it wherever focus is, inside the frame too.
 */
export function GuideViewer({ onClose }: { onClose: () => void }) {
  const [title, setTitle] = useState(first_title);
  const frame = useRef<HTMLIFrameElement>(null);

  const loaded = () => {
    const doc = frame.current?.contentDocument;
    if (doc == null) return;
    setTitle(doc.title);
    // Key presses inside the frame stay in the frame's own document, out of the dialog's reach.
    doc.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      onClose();
    });
    doc.addEventListener("click", (event) => {
      // the frame's elements belong to its own window, so `instanceof Element` would not hold
      const target = event.target as Element | null;
      const link = typeof target?.closest === "function" ? target.closest("a[href]") : null;
      if (link === null) return;
      const action = link_action(link.getAttribute("href") ?? "", doc.location.href);
      if (action.follow) return;
      event.preventDefault();
      toast_failure(open_link(action.url));
    });
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        aria-describedby={undefined}
        className="flex h-[90vh] w-[92vw] max-w-none flex-col gap-3 sm:max-w-none"
      >
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
        </DialogHeader>
        <iframe
          ref={frame}
          src="/guide.html"
          title={title}
          className="min-h-0 w-full flex-1 rounded-md border bg-[#0a0a0a]"
          onLoad={loaded}
        />
      </DialogContent>
    </Dialog>
  );
}
