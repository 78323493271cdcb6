import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { AddonCatalog, BundleEntry, GpuInfo } from "@/bridge";
import { SettingsTab } from "@/settings/settings-tab";
import { channel_id, deliver, script_backend, settle, type Call } from "@/test/scripted_backend";

const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

afterEach(() => {
  cleanup();
  delete window.webkit;
  vi.clearAllMocks();
});

const entry = (over: Partial<BundleEntry> = {}): BundleEntry => ({
  id: "mist",
  name: "Mist",
  installed: false,
  bundleBytes: 1024,
  wheelBytes: 1024 * 1024 * 1024,
  weightBytes: 1024 * 1024 * 1024,
  vramGb: 9,
  license: "GPL-3.0",
  licenses: [{ name: "GPL-3.0", url: "https://www.gnu.org/licenses/gpl-3.0.html" }],
  ...over,
});
const catalog = (over: Partial<AddonCatalog> = {}): AddonCatalog => ({
  supported: true,
  published: true,
  installing: false,
  methods: [entry(), entry({ id: "photoguard", name: "PhotoGuard", installed: true, vramGb: null, license: "MIT" })],
  ...over,
});
const rtx: GpuInfo = {
  supported: true,
  gpus: [
    { name: "RTX 3070", memoryMb: 8192, driver: "581.42", computeCap: "8.6" },
    { name: "GTX 970", memoryMb: 4096, driver: "400", computeCap: "5.2" },
  ],
};

type Answers = Partial<Record<string, (call: Call) => unknown>>;
function backend(answers: Answers) {
  return script_backend((call) => {
    const answer = answers[call.cmd];
    if (answer === undefined) return { ok: true, value: null };
    const value = answer(call);
    return value instanceof Error ? { ok: false, error: value.message } : { ok: true, value };
  });
}
const standard: Answers = {
  gpu_info: () => rtx,
  addon_catalog: () => catalog(),
  "plugin:path|resolve_directory": () => "/home/u/Documents",
  "plugin:path|join": () => "/home/u/Documents/Larkspire",
};

async function show(answers: Answers, props: Partial<Parameters<typeof SettingsTab>[0]> = {}) {
  const all = { info: { version: "0.1.0", methods: ["glaze", "harmony"], os: "linux" }, outDir: null, setOutputFolder: vi.fn(), refreshAppInfo: vi.fn(), ...props };
  const calls = backend(answers);
  render(<SettingsTab {...all} />);
  await act(settle);
  return { calls, ...all };
}

const rows = () => [...document.querySelector("[data-slot=card] ul")!.children] as HTMLElement[];
const gpu_calls = (calls: Call[]) => calls.filter((c) => c.cmd === "gpu_info" || c.cmd.startsWith("addon_")).map((c) => c.cmd);

describe("Settings tab", () => {
  it("shows the default folder, the theme and the footer; Choose… sets a folder, cancelling changes nothing", async () => {
    const { calls, setOutputFolder } = await show({ ...standard, "plugin:dialog|open": () => "/media/out" });
    expect(screen.getByText("/home/u/Documents/Larkspire")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Use Documents/Larkspire" })).toBeNull();
    expect(screen.getByText("Larkspire 0.1.0 · engine methods: glaze, harmony")).toBeTruthy();
    expect((screen.getByLabelText("Dark") as HTMLElement).getAttribute("data-state")).toBe("checked");
    fireEvent.click(screen.getByRole("button", { name: "Choose…" }));
    await act(settle);
    expect(setOutputFolder).toHaveBeenCalledWith("/media/out");
    // the dialog opens on the folder shown, not on the system's recent files
    const opened_on = (list: Call[]) => list.filter((c) => c.cmd === "plugin:dialog|open").map((c) => c.args.options);
    expect(opened_on(calls)).toEqual([{ multiple: false, directory: true, defaultPath: "/home/u/Documents/Larkspire" }]);
    cleanup();
    const cancelled = await show({ ...standard, "plugin:dialog|open": () => null }, { outDir: "/media/out", info: { version: "0.1.0", methods: [], os: "linux" } });
    expect(screen.getByText("/media/out")).toBeTruthy();
    expect(screen.getByText("Larkspire 0.1.0 · engine methods: none")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Choose…" }));
    await act(settle);
    expect(opened_on(cancelled.calls)).toEqual([{ multiple: false, directory: true, defaultPath: "/media/out" }]);
    expect(cancelled.setOutputFolder).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Use Documents/Larkspire" }));
    expect(cancelled.setOutputFolder).toHaveBeenCalledWith(null);
  });
});

describe("GPU methods card", () => {
  it("on a system that cannot host GPU methods says so and calls nothing", async () => {
    const { calls } = await show(standard, { info: { version: "0.1.0", methods: [], os: "macos" } });
    expect(screen.getByText("GPU methods need Windows or Linux with an NVIDIA graphics card.")).toBeTruthy();
    expect(gpu_calls(calls)).toEqual([]);
  });

  it.each<[string, Answers, string]>([
    ["no card", { gpu_info: () => ({ supported: true, gpus: [] }) }, "No NVIDIA graphics card found. GPU methods need Windows or Linux with an NVIDIA graphics card. An RTX 20 series card or newer, with a current driver, is required."],
    ["not published", { addon_catalog: () => catalog({ published: false }) }, "The GPU methods are not available for download yet."],
    ["a failed load", { addon_catalog: () => new Error("could not read bundles.lock.json: No such file or directory (os error 2)") }, "could not read bundles.lock.json: No such file or directory (os error 2)"],
  ])("%s", async (_, answers, text) => {
    await show({ ...standard, ...answers });
    expect(screen.getByText(text)).toBeTruthy();
    expect(document.querySelector("[data-slot=card] ul")).toBeNull();
  });

  it("shows the first card only, each method's row, and the memory note", async () => {
    await show(standard);
    expect(screen.getByText("RTX 3070 · 8 GB · driver 581.42")).toBeTruthy();
    expect(screen.queryByText(/GTX 970/)).toBeNull();
    expect(screen.queryByText(/Update your NVIDIA driver/)).toBeNull();
    const [mist, photoguard] = rows();
    expect(within(mist).getByText("Download 2 GB · needs about 9 GB of GPU memory (estimate) · more than this card has · GPL-3.0")).toBeTruthy();
    expect(within(photoguard).getByText("Installed")).toBeTruthy();
    expect(within(photoguard).getByText("Download 2 GB · needs about ? GB of GPU memory (estimate) · MIT")).toBeTruthy();
  });

  it("an old driver disables every Install but not Remove", async () => {
    await show({ ...standard, gpu_info: () => ({ supported: true, gpus: [{ ...rtx.gpus[0], driver: "579.99" }] }) });
    expect(screen.getByText("Update your NVIDIA driver to version 580 or newer first.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Install…" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Remove" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("installs after the confirmation, showing each stage, busy meanwhile, then reloads and tells the shell", async () => {
    let finish: (() => void) | null = null;
    const answers: Answers = { ...standard };
    const { calls, refreshAppInfo } = await show(answers);
    // the install answers only when the test lets it
    window.webkit!.messageHandlers!.larkspire!.postMessage = async (text: string) => {
      const call = JSON.parse(text) as Call;
      calls.push(call);
      if (call.cmd !== "addon_install") return JSON.stringify({ ok: true, value: call.cmd === "gpu_info" ? rtx : catalog() });
      const id = channel_id(call.args.onEvent);
      await new Promise<void>((resolve) => (finish = resolve));
      return JSON.stringify({ ok: false, error: "installer: broken pipe", channels: { [id]: 2 } });
    };
    fireEvent.click(screen.getByRole("button", { name: "Install…" }));
    expect(screen.getByText(/^Installing Mist downloads 2 GB from the official sources \(/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Install…" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Accept and install" }));
    expect(screen.queryByRole("button", { name: "Accept and install" })).toBeNull();
    expect(screen.getByText("Starting · 0%")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Remove" }) as HTMLButtonElement).disabled).toBe(true);
    await act(settle);
    const install = calls.find((c) => c.cmd === "addon_install")!;
    expect(install.args.method).toBe("mist");
    act(() =>
      deliver([
        [channel_id(install.args.onEvent), 0, { event: "progress", step: "packages", progress: 40 }],
        [channel_id(install.args.onEvent), 1, { event: "progress", step: "unpacking", progress: 55.5 }],
      ]),
    );
    expect(screen.getByText("unpacking · 55.5%")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Installing Mist" })).toBeTruthy();
    const loads_before = gpu_calls(calls).length;
    await act(async () => {
      finish!();
      await settle();
      await settle();
    });
    expect(toast.error).toHaveBeenCalledWith("Mist was not installed: installer: broken pipe");
    expect(screen.queryByText(/55.5%/)).toBeNull();
    expect(gpu_calls(calls).slice(loads_before - 1)).toEqual(["addon_install", "gpu_info", "addon_catalog"]);
    expect(refreshAppInfo).toHaveBeenCalledTimes(1);
    expect((screen.getByRole("button", { name: "Install…" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    [
      "windows",
      "Installing Mist downloads 2 GB from the official sources (Python from python.org, packages from PyPI and from PyTorch's package index, weights from Hugging Face) and accepts the licences above.",
    ],
    [
      "linux",
      "Installing Mist downloads 2 GB from the official sources (the method's code from Larkspire's download site, packages from PyPI and from PyTorch's package index, weights from Hugging Face) and accepts the licences above. The installation uses this computer's own Python 3 and downloads no Python.",
    ],
  ])("on %s the confirmation names what the installer downloads there", async (os, sentence) => {
    await show(standard, { info: { version: "0.1.0", methods: [], os } });
    fireEvent.click(screen.getByRole("button", { name: "Install…" }));
    expect(screen.getByText(sentence)).toBeTruthy();
  });

  it("removes at once; a refusal shows its text alone; an installation elsewhere keeps every button disabled", async () => {
    const { refreshAppInfo } = await show({ ...standard, addon_remove: () => new Error("Wait for the queue to finish.") });
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await act(async () => {
      await settle();
      await settle();
    });
    expect(toast.error).toHaveBeenCalledWith("Wait for the queue to finish.");
    expect(refreshAppInfo).toHaveBeenCalledTimes(1);
    cleanup();
    await show({ ...standard, addon_catalog: () => catalog({ installing: true }) });
    expect((screen.getByRole("button", { name: "Install…" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Remove" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
