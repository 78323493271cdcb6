import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode, useRef, useState } from "react";
import { describe, expect, it } from "vitest";

import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";
import { Sheet, SheetContent, SheetTitle } from "@/components/ui/sheet";

// A button that opens a dialog (or sheet) from state, as the tabs do; "Start"
// closes it and disables that button, as Protect does with its opener.
function Opener({ kind }: { kind: "dialog" | "sheet" }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const Root = kind === "dialog" ? Dialog : Sheet;
  const Content = kind === "dialog" ? DialogContent : SheetContent;
  const Title = kind === "dialog" ? DialogTitle : SheetTitle;
  return (
    <>
      <button disabled={busy} onClick={() => setOpen(true)}>
        Open
      </button>
      <div role="list" aria-label="Files" tabIndex={-1} ref={list} />
      <Root open={open} onOpenChange={setOpen}>
        <Content aria-describedby={undefined} focusFallback={() => list.current}>
          <Title>Options</Title>
          <button
            onClick={() => {
              setBusy(true);
              setOpen(false);
            }}
          >
            Start
          </button>
        </Content>
      </Root>
    </>
  );
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

describe.each(["dialog", "sheet"] as const)("a %s opened from state", (kind) => {
  it.each([
    ["Escape", "Open"],
    ["the close button", "Open"],
    ["Start, which disables its opener", "Files"],
  ])("closed by %s gives focus to %s, in strict mode too", async (how, to) => {
    render(
      <StrictMode>
        <Opener kind={kind} />
      </StrictMode>,
    );
    const user = userEvent.setup();
    await user.tab();
    await user.keyboard("{Enter}");
    await settle();
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);
    if (how === "Escape") await user.keyboard("{Escape}");
    else await user.click(screen.getByRole("button", { name: how === "the close button" ? "Close" : "Start" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(to === "Files" ? screen.getByRole("list") : screen.getByRole("button", { name: "Open" }));
  });
});
