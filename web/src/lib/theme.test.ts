import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The host's dark-mode preference, switchable by the test.
const host = { dark: false, listeners: [] as (() => void)[] };

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  host.dark = false;
  host.listeners = [];
  window.matchMedia = ((query: string) => ({
    get matches() {
      return query === "(prefers-color-scheme: dark)" && host.dark;
    },
    addEventListener: (_: string, listener: () => void) => host.listeners.push(listener),
  })) as unknown as typeof window.matchMedia;
  document.documentElement.className = "dark";
});

afterEach(() => localStorage.clear());

const is_dark = () => document.documentElement.classList.contains("dark");

describe("the theme", () => {
  it.each([
    [null, "dark"],
    ["light", "light"],
    ["system", "system"],
    ["Dark", "dark"],
    ["Light", "dark"],
    ["purple", "dark"],
  ])("stored %s reads as %s", async (stored, theme) => {
    if (stored !== null) localStorage.setItem("theme", stored);
    const { read_theme } = await import("./theme");
    expect(read_theme()).toBe(theme);
  });

  it("applies light and dark to the root element with its colour scheme", async () => {
    const { apply_theme, set_theme } = await import("./theme");
    apply_theme();
    expect(is_dark()).toBe(true);
    set_theme("light");
    expect(is_dark()).toBe(false);
    expect(document.documentElement.style.colorScheme).toBe("light");
    expect(localStorage.getItem("theme")).toBe("light");
  });

  it("with system, follows the host's switch at once and tells subscribers", async () => {
    const { set_theme, subscribe_theme } = await import("./theme");
    const heard = vi.fn();
    subscribe_theme(heard);
    set_theme("system");
    expect(is_dark()).toBe(false);
    host.dark = true;
    host.listeners.forEach((l) => l());
    expect(is_dark()).toBe(true);
    expect(document.documentElement.style.colorScheme).toBe("dark");
    expect(heard).toHaveBeenCalledTimes(2);
  });
});
