// The colour theme: a store outside the component tree, so the theme is set
// before anything is drawn and every subscriber hears of a change at once.

import { useSyncExternalStore } from "react";

export type Theme = "dark" | "light" | "system";

const theme_key = "theme";
const subscribers = new Set<() => void>();
const host_query: MediaQueryList | null =
  typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;

export function read_theme(): Theme {
  try {
    const stored = localStorage.getItem(theme_key);
    return stored === "light" || stored === "system" ? stored : "dark";
  } catch {
    return "dark";
  }
}

export function apply_theme(): void {
  const theme = read_theme();
  const dark = theme === "dark" || (theme === "system" && (host_query?.matches ?? false));
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.style.colorScheme = dark ? "dark" : "light";
}

function notify(): void {
  for (const callback of [...subscribers]) callback();
}

export function set_theme(theme: Theme): void {
  try {
    localStorage.setItem(theme_key, theme);
  } catch {
    // the choice holds for this run only
  }
  apply_theme();
  notify();
}

export function subscribe_theme(callback: () => void): () => void {
  subscribers.add(callback);
  return () => subscribers.delete(callback);
}

// The host's dark-mode switch is followed live, whatever the stored theme.
host_query?.addEventListener("change", () => {
  apply_theme();
  notify();
});

type ThemeState = { theme: Theme; dark: boolean };
let snapshot: ThemeState = { theme: "dark", dark: true };

function current(): ThemeState {
  const theme = read_theme();
  const dark = document.documentElement.classList.contains("dark");
  if (snapshot.theme !== theme || snapshot.dark !== dark) snapshot = { theme, dark };
  return snapshot;
}

/** The stored theme and whether the page is dark now. */
export function useTheme(): ThemeState {
  return useSyncExternalStore(subscribe_theme, current);
}
