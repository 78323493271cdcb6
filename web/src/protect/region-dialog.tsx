import type { RegionBox } from "@/bridge/types";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { RegionEditor } from "@/protect/region-editor";

export type RegionDialogProps = {
  name: string;
  src: string | null;
  boxes: readonly RegionBox[];
  onChange: (boxes: RegionBox[]) => void;
  onClose: () => void;
};

// The dialog's margins and padding, its header (one line of name), the controls
// row and the hint (two lines) take about 13 rem; the video gets the rest of the
// window's height, so that at the smallest window nothing needs scrolling.
const video_height = "calc(100vh - 14rem)";

/** Marks the text areas of one video; every change is kept on its row at once. */
export function RegionDialog({ name, src, boxes, onChange, onClose }: RegionDialogProps) {
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent overlayClassName="bg-black/20 backdrop-blur-none" className="max-h-[calc(100vh-2rem)] overflow-y-auto sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>Mark text to remove</DialogTitle>
          <DialogDescription className="truncate" title={name}>
            {name}
          </DialogDescription>
        </DialogHeader>
        <RegionEditor src={src ?? ""} boxes={boxes} onChange={onChange} maxVideoHeight={video_height} />
      </DialogContent>
    </Dialog>
  );
}
