import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { HistoryTab } from "@/history/history-tab";
import { history_record } from "@/test/history_records";
import { script_backend, settle } from "@/test/scripted_backend";

const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

beforeEach(() => {
  window.__LARKSPIRE__ = { assetBase: "http://127.0.0.1:4000/tok/" };
});
afterEach(() => {
  cleanup();
  delete window.webkit;
  delete window.__LARKSPIRE__;
  vi.clearAllMocks();
});

function show(history = [history_record()]) {
  const props = { history, removeHistoryRecord: vi.fn(), openCompare: vi.fn() };
  render(<HistoryTab {...props} />);
  return props;
}

describe("History tab", () => {
  it("shows only the note when the list is empty", () => {
    show([]);
    expect(screen.getByText("Protected files show up here.")).toBeTruthy();
    expect(screen.queryByRole("list")).toBeNull();
  });

  it("a damaged store draws its good records and leaves out what is no record", () => {
    show([null, 7, { id: 3 }, history_record({ id: "ok" }), { id: "odd", name: { x: 1 }, methods: "glaze" }] as never);
    const cards = screen.getAllByRole("listitem");
    expect(cards).toHaveLength(2);
    expect(within(cards[0]).getByText("ok.png")).toBeTruthy();
  });

  it("a record without a valid time shows no date; of two records with one id the newer is drawn", () => {
    show([
      history_record({ id: "a", name: "new.png", time: "" }),
      history_record({ id: "a", name: "old.png" }),
      history_record({ id: "b", name: "b.png", time: "not a time" }),
    ]);
    const cards = screen.getAllByRole("listitem");
    expect(cards.map((c) => within(c).getAllByText(/\.png$/)[0].textContent)).toEqual(["new.png", "b.png"]);
    expect(within(cards[0]).getByText("a-protected.png")).toBeTruthy();
    expect(within(cards[1]).getByText("b-protected.png")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/Invalid Date|·/);
  });

  it("draws one card per record in list order, with the three lines and their tooltips", () => {
    const long = "/home/u/Documents/Larkspire/a-very-long-name-that-does-not-fit-protected.png";
    show([
      history_record({ id: "c", output: long }),
      history_record({ id: "b", methods: [] }),
      history_record({ id: "a" }),
    ]);
    const cards = screen.getAllByRole("listitem");
    expect(cards.map((c) => within(c).getByRole("button", { name: /^Compare .*png$/ }).getAttribute("aria-label"))).toEqual([
      "Compare c.png",
      "Compare b.png",
      "Compare a.png",
    ]);
    const when = new Date("2026-03-04T05:06:07.000Z").toLocaleString();
    const path_line = within(cards[0]).getByTitle(long);
    expect(path_line.textContent).toBe(`a-very-long-name-that-does-not-fit-protected.png · ${when}`);
    expect(within(cards[0]).getByText("c.png").getAttribute("title")).toBe("c.png");
    expect(within(cards[0]).getByText("glaze + nightshade")).toBeTruthy();
    expect(within(cards[1]).queryByText("glaze + nightshade")).toBeNull();
  });

  it.each([
    ["audio", "audio"],
    ["video", "video"],
    ["image", "image"],
  ] as const)("a %s record without thumbnail shows its placeholder", (type, placeholder) => {
    show([history_record({ type, thumb: null })]);
    expect(document.querySelector(`[data-placeholder=${placeholder}]`)).not.toBeNull();
    expect(document.querySelector("img")).toBeNull();
  });

  it("a thumbnail that fails to load turns into the placeholder", () => {
    show([history_record({ type: "video" })]);
    const img = document.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("http://127.0.0.1:4000/tok/home/u/.cache/app/thumbs/r1.jpg");
    expect(img.getAttribute("loading")).toBe("lazy");
    fireEvent.error(img);
    expect(document.querySelector("img")).toBeNull();
    expect(document.querySelector("[data-placeholder=video]")).not.toBeNull();
  });

  it("the thumbnail and Compare open the viewer on the record; Remove drops only the record", () => {
    const props = show([history_record({ id: "x" })]);
    fireEvent.click(screen.getByRole("button", { name: "Compare x.png" }));
    fireEvent.click(screen.getByRole("button", { name: "Compare" }));
    expect(props.openCompare.mock.calls).toEqual([["x"], ["x"]]);
    fireEvent.click(screen.getByRole("button", { name: "Remove from list" }));
    expect(props.removeHistoryRecord).toHaveBeenCalledWith("x");
  });

  it("Open and Show in folder call the shell with the output; a refusal shows an error toast", async () => {
    const calls = script_backend(({ cmd }) =>
      cmd === "plugin:opener|open_path"
        ? { ok: false, error: "No such file or directory (os error 2)" }
        : { ok: true, value: null },
    );
    show();
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    fireEvent.click(screen.getByRole("button", { name: "Show in folder" }));
    await settle();
    expect(calls).toEqual([
      { cmd: "plugin:opener|open_path", args: { path: "/home/u/Documents/Larkspire/r1-protected.png" } },
      { cmd: "plugin:opener|reveal_item_in_dir", args: { paths: ["/home/u/Documents/Larkspire/r1-protected.png"] } },
    ]);
    expect(toast.error.mock.calls).toEqual([["No such file or directory (os error 2)"]]);
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
  });
});
