import type { AppInfo } from "@/bridge";

export type SettingsTabProps = {
  info: AppInfo | null;
  outDir: string | null;
  setOutputFolder: (folder: string | null) => void;
  refreshAppInfo: () => void;
};

export function SettingsTab(_: SettingsTabProps) {
  return <section aria-label="Settings" className="mx-auto max-w-3xl p-6" />;
}
