import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import { AppRoot } from "@/app/app-root";
import { deferred, FakeBackend } from "@/test/fake_backend";
import { settle } from "@/test/scripted_backend";

const info = { version: "0.1.0", methods: ["glaze", "harmony"], os: "linux" };

function backend(app_info: () => unknown) {
  return new FakeBackend({
    app_info,
    probe: (args) => (args.paths as string[]).map(() => ({ type: "image", size: 10 })),
    "plugin:path|resolve_directory": () => "/home/u/Documents",
    "plugin:path|join": (args) => (args.paths as string[]).join("/"),
  });
}

describe("the application frame", () => {
  it("waits for the engine, then shows the four tabs with the Protect tab first", async () => {
    const answer = deferred();
    const fake = backend(() => answer.promise);
    render(<AppRoot />);
    expect(screen.getByRole("status", { name: "Loading" })).toBeTruthy();
    expect(screen.queryByRole("tablist")).toBeNull();
    answer.resolve(info);
    const tabs = within(await screen.findByRole("tablist", { name: "Sections" })).getAllByRole("tab");
    expect(tabs.map((t) => t.textContent)).toEqual(["Protect", "History", "Guide", "Settings"]);
    expect(tabs[0].getAttribute("aria-selected")).toBe("true");
    expect(fake.args("app_info")).toEqual([{}]); // one call, without arguments
  });

  it("an engine that does not start shows the error screen; Try again shows the spinner until it answers", async () => {
    let calls = 0;
    const second = deferred();
    backend(() => (++calls === 1 ? Promise.reject("could not start the engine: No such file or directory (os error 2)") : second.promise));
    render(<AppRoot />);
    expect(await screen.findByText("Something went wrong")).toBeTruthy();
    expect(
      screen.getByText("The protection engine didn't start: could not start the engine: No such file or directory (os error 2)"),
    ).toBeTruthy();
    await userEvent.setup().click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByRole("status", { name: "Loading" })).toBeTruthy();
    second.resolve(info);
    expect(await screen.findByRole("tablist")).toBeTruthy();
    expect(calls).toBe(2);
  });

  it("an engine without a method list still gives a working page", async () => {
    backend(() => ({ version: "0.1.0", methods: null, os: "linux" }));
    render(<AppRoot />);
    expect(await screen.findByRole("tablist")).toBeTruthy();
    expect(screen.getByText("No files yet. Drop some above or choose files.")).toBeTruthy();
  });

  it("the history count shows in its tab; the Protect tab stays mounted and takes drops while hidden", async () => {
    localStorage.setItem(
      "lk.history",
      JSON.stringify([{ id: "a", name: "a.png", type: "image", methods: [], input: "/a", output: "/b", thumb: null, metrics: {}, warnings: [], time: "" }]),
    );
    const fake = backend(() => info);
    render(<AppRoot />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("tab", { name: "History (1)" }));
    expect(screen.getByRole("tab", { name: "History (1)" }).getAttribute("aria-selected")).toBe("true");
    const files = screen.getByRole("region", { name: "Files", hidden: true });
    expect(files.closest("[hidden]")).not.toBeNull();
    await act(settle);
    act(() => fake.fire("larkspire://drag-drop", { paths: ["/p/late.png"], position: { x: 0, y: 0 } }));
    await act(settle);
    expect(screen.getByRole("tab", { name: "History (1)" }).getAttribute("aria-selected")).toBe("true");
    await user.click(screen.getByRole("tab", { name: "Protect" }));
    expect(within(screen.getByRole("region", { name: "Files" })).getByText("late.png")).toBeTruthy();
  });

  it.each([
    ["null, a number and a record without a time", [null, 5, { id: "x", name: "no-time.png" }], "History (1)"],
    ["two records of one id", [{ id: "a", name: "new.png" }, { id: "a", name: "old.png" }, { id: "b" }], "History (2)"],
  ])("a damaged store counts the cards drawn: %s", async (_, stored, label) => {
    localStorage.setItem("lk.history", JSON.stringify(stored));
    backend(() => info);
    render(<AppRoot />);
    expect(await screen.findByRole("tab", { name: label })).toBeTruthy();
  });

  it("the header's tabs follow the tabs pattern: arrows, Home and End select; each panel is labelled by its tab", async () => {
    backend(() => info);
    render(<AppRoot />);
    const user = userEvent.setup();
    const list = await screen.findByRole("tablist", { name: "Sections" });
    const tab = (name: string) => within(list).getByRole("tab", { name });
    await user.tab();
    expect(document.activeElement).toBe(tab("Protect"));
    const steps: [string, string][] = [
      ["{ArrowRight}", "History"],
      ["{ArrowRight}", "Guide"],
      ["{End}", "Settings"],
      ["{ArrowRight}", "Protect"],
      ["{ArrowLeft}", "Settings"],
      ["{Home}", "Protect"],
    ];
    for (const [key, name] of steps) {
      await user.keyboard(key);
      expect(document.activeElement).toBe(tab(name));
      const selected = within(list).getAllByRole("tab").filter((t) => t.getAttribute("aria-selected") === "true");
      expect(selected).toEqual([tab(name)]);
      // the one panel shown is the selected tab's, named by it
      const panel = screen.getByRole("tabpanel");
      expect(panel.getAttribute("aria-labelledby")).toBe(tab(name).id);
      expect(tab(name).getAttribute("aria-controls")).toBe(panel.id);
      expect(screen.getByRole("tabpanel", { name })).toBe(panel);
    }
    // Tab leaves the list for the panel: one stop for the whole list
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("tabpanel", { name: "Protect" }));
  });

  it("after a tab is clicked, Tab into the list lands on the selected tab, not on the list", async () => {
    backend(() => info);
    render(<AppRoot />);
    const user = userEvent.setup();
    const list = await screen.findByRole("tablist", { name: "Sections" });
    await user.click(within(list).getByRole("tab", { name: "Guide" }));
    (document.activeElement as HTMLElement).blur();
    await user.tab();
    expect(document.activeElement).toBe(within(list).getByRole("tab", { name: "Guide" }));
  });

  it("a first start with empty storage has no history count", async () => {
    backend(() => info);
    render(<AppRoot />);
    expect(await screen.findByRole("tab", { name: "History" })).toBeTruthy();
  });
});
