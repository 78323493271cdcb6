import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { method_entries } from "@/lib/method-catalog";
import { default_settings, type KindCounts, type ProtectionSettings } from "@/lib/protection-settings";
import { OptionsForm } from "@/protect/options-form";
import { OptionsSheet } from "@/protect/options-sheet";

const standard = ["glaze", "nightshade", "harmony", "vanish"];

function form({
  counts = { image: 1, audio: 0, video: 0 } as KindCounts,
  engine = standard as string[] | null,
  initial = default_settings(),
} = {}) {
  const onProtect = vi.fn<(s: ProtectionSettings) => void>();
  render(<OptionsForm entries={method_entries(engine)} counts={counts} initial={initial} onProtect={onProtect} />);
  return { onProtect, user: userEvent.setup() };
}

const fieldset = (legend: string) => screen.getByRole("group", { name: legend });
const box = (legend: string, label: string) => within(fieldset(legend)).getByRole("checkbox", { name: label });
const protect_button = () => screen.getByRole("button", { name: /^Protect \d+ files$/ });
const errors = () => [...document.querySelectorAll("p.text-destructive")].map((p) => p.textContent);

describe("the options form", () => {
  it("starts from the defaults and hands them over unchanged", async () => {
    const { onProtect, user } = form({ counts: { image: 1, audio: 1, video: 1 } });
    expect(box("Image methods", "Glaze-style: style cloak").getAttribute("data-state")).toBe("checked");
    expect(box("Audio methods", "HarmonyCloak-style: music").getAttribute("data-state")).toBe("checked");
    expect(box("Video methods", "Glaze-style: style cloak").getAttribute("data-state")).toBe("checked");
    expect(box("Video methods", "Text removal").getAttribute("data-state")).toBe("unchecked");
    expect(screen.getByRole("radio", { name: "MP4" }).getAttribute("data-state")).toBe("checked");
    expect(screen.getByText("ε 0.05")).toBeTruthy();
    await user.click(protect_button());
    expect(onProtect).toHaveBeenCalledWith(default_settings());
  });

  it("lists methods by tier; methods the engine lacks are disabled with the reason, the video ones never", async () => {
    const { user } = form({ engine: ["harmony"] });
    const image = within(fieldset("Image methods"));
    expect(image.getByText("Standard")).toBeTruthy();
    expect(image.getByText("Research")).toBeTruthy();
    // glaze stays chosen (ticked and disabled) and still counts
    const glaze = box("Image methods", "Glaze-style: style cloak");
    expect(glaze.hasAttribute("disabled")).toBe(true);
    expect(glaze.getAttribute("data-state")).toBe("checked");
    expect(protect_button().hasAttribute("disabled")).toBe(false);
    expect(box("Image methods", "Mist").hasAttribute("disabled")).toBe(true);
    expect(box("Video methods", "Glaze-style: style cloak").hasAttribute("disabled")).toBe(false);
    const reasons = image.getAllByRole("button", { name: "More info: Not in this version of the app" });
    expect(reasons).toHaveLength(6);
    await user.click(reasons[0]);
    expect(await screen.findByRole("dialog")).toBeTruthy(); // the popover shows the reason
    expect(within(screen.getByRole("dialog")).getByText("Not in this version of the app")).toBeTruthy();
  });

  it.each([
    ["only audio ready; empty image list and harmony-only video are fine", { image: 0, audio: 1, video: 0 }, ["Glaze-style: style cloak"], [], true],
    ["a video with harmony alone", { image: 0, audio: 0, video: 1 }, [], ["Choose at least one video method"], false],
    ["image and video both lacking", { image: 1, audio: 0, video: 1 }, ["Glaze-style: style cloak"], ["Choose at least one image method", "Choose at least one video method"], false],
  ] as const)("%s", async (_, counts, untick_image, lines, enabled) => {
    const { user } = form({ counts: { ...counts } });
    for (const label of untick_image) await user.click(box("Image methods", label));
    await user.click(box("Video methods", "Glaze-style: style cloak"));
    expect(errors()).toEqual(lines);
    expect(protect_button().hasAttribute("disabled")).toBe(!enabled);
  });

  it.each([
    [{ image: 1, audio: 0, video: 0 }, "Protect 1 files", false],
    [{ image: 2, audio: 1, video: 1 }, "Protect 4 files", false],
    [{ image: 0, audio: 0, video: 0 }, "Protect 0 files", true],
  ])("the button counts every ready file in the plural: %o", (counts, label, disabled) => {
    form({ counts });
    expect(protect_button().textContent).toBe(label);
    expect(protect_button().hasAttribute("disabled")).toBe(disabled);
  });

  it("ticking appends in order; the same method under Frames is a separate choice", async () => {
    const { onProtect, user } = form({ counts: { image: 1, audio: 0, video: 1 } });
    await user.click(box("Image methods", "Nightshade-style: concept poison"));
    await user.click(box("Image methods", "Glaze-style: style cloak"));
    await user.click(box("Image methods", "Glaze-style: style cloak"));
    await user.click(box("Video methods", "Text removal"));
    await user.click(protect_button());
    expect(onProtect.mock.calls[0][0]).toMatchObject({
      imageMethods: ["nightshade", "glaze"],
      videoMethods: ["glaze", "harmony", "vanish"],
    });
  });

  it("per-method strengths follow the main one until moved; reset drops the override", async () => {
    const { onProtect, user } = form();
    await user.click(screen.getByRole("button", { name: "Advanced options" }));
    const main = screen.getByRole("slider", { name: "Intensity" });
    const glaze = screen.getByRole("slider", { name: "Glaze-style: style cloak intensity" });
    expect(screen.getAllByRole("slider").map((s) => s.getAttribute("aria-label"))).toEqual([
      "Intensity",
      "Glaze-style: style cloak intensity",
      "Nightshade-style: concept poison intensity",
      "Text removal intensity",
      "HarmonyCloak-style: music intensity",
    ]);
    fireEvent.keyDown(main, { key: "ArrowRight" });
    expect(main.getAttribute("aria-valuetext")).toBe("ε 0.06");
    expect(glaze.getAttribute("aria-valuenow")).toBe("0.06");
    fireEvent.keyDown(glaze, { key: "ArrowLeft" });
    expect(glaze.getAttribute("aria-valuetext")).toBe("ε 0.05");
    fireEvent.keyDown(main, { key: "ArrowRight" });
    expect(glaze.getAttribute("aria-valuenow")).toBe("0.05");
    await user.click(protect_button());
    expect(onProtect.mock.calls[0][0]).toMatchObject({ intensity: 0.07, methodEps: { glaze: 0.05 } });

    await user.click(screen.getByRole("button", { name: "reset" }));
    expect(glaze.getAttribute("aria-valuenow")).toBe("0.07");
    await user.click(protect_button());
    expect(onProtect.mock.calls[1][0].methodEps).toEqual({});
  });

  it("the target keeps to its rule, its placeholder follows the image methods, and the output choice is sent", async () => {
    const { onProtect, user } = form();
    await user.click(screen.getByRole("button", { name: "Advanced options" }));
    const target = screen.getByRole("textbox", { name: "Target" });
    expect(target.getAttribute("placeholder")).toBe("Target style, e.g. cubist");
    await user.click(box("Image methods", "Nightshade-style: concept poison"));
    expect(target.getAttribute("placeholder")).toBe("Target concept, e.g. cat");

    await user.type(target, "cubist art!");
    expect(errors()).toEqual(["Target may contain up to 40 letters, digits, spaces, '-' or '_'."]);
    expect(protect_button().hasAttribute("disabled")).toBe(true);
    await user.type(target, "{Backspace}");
    await user.type(target, " 2-x_" + "y".repeat(60));
    expect((target as HTMLInputElement).value).toHaveLength(40);
    expect(errors()).toEqual([]);

    await user.click(screen.getByRole("radio", { name: "Keep original format" }));
    await user.click(screen.getByRole("radio", { name: "Lossless MKV" }));
    await user.click(protect_button());
    expect(onProtect.mock.calls[0][0]).toMatchObject({
      target: ("cubist art 2-x_" + "y".repeat(60)).slice(0, 40),
      format: "original",
      videoFormat: "lossless",
    });
  });
});

describe("the options sheet", () => {
  it.each([
    [1, "Protect 1 file"],
    [3, "Protect 3 files"],
  ])("with %d ready files its title reads %s", (n, title) => {
    render(
      <OptionsSheet
        open
        onClose={() => {}}
        readyCount={n}
        counts={{ image: n, audio: 0, video: 0 }}
        entries={method_entries(standard)}
        settings={default_settings()}
        onProtect={() => {}}
      />,
    );
    const sheet = screen.getByRole("dialog", { name: title });
    expect(within(sheet).getByText("Choose protections and a strength, then start.")).toBeTruthy();
    expect(within(sheet).getByRole("button", { name: `Protect ${n} files` })).toBeTruthy();
    expect(within(sheet).getByRole("button", { name: "Close" })).toBeTruthy();
  });
});
