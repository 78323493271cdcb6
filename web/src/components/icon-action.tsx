import type { ReactNode } from "react";

import { Button } from "@/components/ui/button";

/** A small icon button whose label is both its accessible name and its tooltip. */
export function IconAction({
  label,
  onClick,
  className,
  children,
}: {
  label: string;
  onClick: () => void;
  className?: string;
  children: ReactNode;
}) {
  return (
    <Button variant="ghost" size="icon-sm" className={className} aria-label={label} title={label} onClick={onClick}>
      {children}
    </Button>
  );
}
