import { FolderOpenIcon } from "lucide-react";
import { useEffect, useState } from "react";

import { default_output_folder, pick_folder, type AppInfo } from "@/bridge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Label } from "@/components/ui/label";
import { RadioGroup, RadioGroupItem } from "@/components/ui/radio-group";
import { error_text } from "@/lib/text";
import { set_theme, useTheme, type Theme } from "@/lib/theme";
import { show_error } from "@/lib/toasts";
import { GpuMethodsCard } from "@/settings/gpu-methods-card";

export type SettingsTabProps = {
  info: AppInfo | null;
  outDir: string | null;
  setOutputFolder: (folder: string | null) => void;
  refreshAppInfo: () => void;
};

const themes: Theme[] = ["dark", "light", "system"];

function OutputFolderCard({ outDir, setOutputFolder }: Pick<SettingsTabProps, "outDir" | "setOutputFolder">) {
  const [default_folder, setDefaultFolder] = useState("");
  useEffect(() => {
    let current = true;
    default_output_folder().then(
      (folder) => current && setDefaultFolder(folder),
      () => {
        // the box stays empty while no folder is chosen
      },
    );
    return () => {
      current = false;
    };
  }, []);

  const shown = outDir ?? default_folder;
  const choose = () =>
    pick_folder(shown).then(
      (folder) => folder !== null && setOutputFolder(folder),
      (failure: unknown) => show_error(error_text(failure)),
    );

  return (
    <Card>
      <CardHeader>
        <CardTitle>Output folder</CardTitle>
        <CardDescription>Protected files are saved here as “name-protected”. Nothing is ever overwritten.</CardDescription>
      </CardHeader>
      <CardContent className="flex flex-wrap items-center gap-2">
        <code
          data-slot="output-folder"
          className="min-w-0 flex-1 truncate rounded-md bg-muted px-2 py-1.5 font-mono text-xs"
          title={shown}
        >
          {shown}
        </code>
        <Button variant="outline" size="sm" onClick={choose}>
          <FolderOpenIcon aria-hidden />
          Choose…
        </Button>
        {outDir !== null && (
          <Button variant="ghost" size="sm" onClick={() => setOutputFolder(null)}>
            Use Documents/Larkspire
          </Button>
        )}
      </CardContent>
    </Card>
  );
}

function AppearanceCard() {
  const { theme } = useTheme();
  return (
    <Card>
      <CardHeader>
        <CardTitle>Appearance</CardTitle>
      </CardHeader>
      <CardContent>
        <RadioGroup aria-label="Theme" name="Theme" value={theme} onValueChange={(v) => set_theme(v as Theme)} className="flex gap-6">
          {themes.map((t) => (
            <div key={t} className="flex items-center gap-2">
              <RadioGroupItem id={`theme-${t}`} value={t} />
              <Label htmlFor={`theme-${t}`}>{t[0].toUpperCase() + t.slice(1)}</Label>
            </div>
          ))}
        </RadioGroup>
      </CardContent>
    </Card>
  );
}

/** The output folder, the theme, the GPU methods and what the engine offers. */
export function SettingsTab({ info, outDir, setOutputFolder, refreshAppInfo }: SettingsTabProps) {
  const methods = Array.isArray(info?.methods) ? info.methods : [];
  return (
    <section aria-label="Settings" className="mx-auto flex max-w-3xl flex-col gap-5 p-6">
      <OutputFolderCard outDir={outDir} setOutputFolder={setOutputFolder} />
      <AppearanceCard />
      <GpuMethodsCard info={info} onChanged={refreshAppInfo} />
      <p className="text-sm text-muted-foreground">
        {`Larkspire ${info?.version ?? ""} · engine methods: ${methods.length > 0 ? methods.join(", ") : "none"}`}
      </p>
    </section>
  );
}
