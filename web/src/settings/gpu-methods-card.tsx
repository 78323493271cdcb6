import { CpuIcon, DownloadIcon, LoaderCircleIcon, TrashIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";

import {
  addon_catalog,
  addon_install,
  addon_remove,
  gpu_info,
  type AddonCatalog,
  type AppInfo,
  type BundleEntry,
  type GpuInfo,
} from "@/bridge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Progress } from "@/components/ui/progress";
import {
  card_line,
  card_memory_gb,
  gpu_requirement,
  gpu_warnings,
  hosts_gpu_methods,
  install_consent,
  install_stage_label,
  is_busy,
  method_info_line,
  type InstallProgress,
} from "@/lib/gpu-methods";
import { error_text } from "@/lib/text";
import { show_error, show_success } from "@/lib/toasts";
import { LicenceLinks } from "@/settings/licence-links";

export type GpuMethodsCardProps = { info: AppInfo | null; onChanged: () => void };

function Muted({ children }: { children: string }) {
  return <p className="text-sm text-muted-foreground">{children}</p>;
}

type GpuState = { gpu: GpuInfo; catalog: AddonCatalog } | { error: string };

/** The card and the catalogue, asked for together: both answers are needed. */
async function load_gpu_state(): Promise<GpuState> {
  try {
    const [gpu, catalog] = await Promise.all([gpu_info(), addon_catalog()]);
    return { gpu, catalog };
  } catch (failure) {
    return { error: error_text(failure) };
  }
}

/** The GPU research methods: the graphics card, and each add-on with install and remove. */
export function GpuMethodsCard({ info, onChanged }: GpuMethodsCardProps) {
  const hosts = hosts_gpu_methods(info?.os);
  const [gpu, setGpu] = useState<GpuInfo | null>(null);
  const [catalog, setCatalog] = useState<AddonCatalog | null>(null);
  const [load_error, setLoadError] = useState("");
  const [confirming, setConfirming] = useState<string | null>(null);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);

  // An answer that arrives after the tab closed changes nothing on screen.
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const show = useCallback((state: GpuState) => {
    if (!alive.current) return;
    if ("error" in state) {
      setLoadError(state.error);
      return;
    }
    setGpu(state.gpu);
    setCatalog(state.catalog);
  }, []);
  const load = useCallback(async () => show(await load_gpu_state()), [show]);

  useEffect(() => {
    if (hosts) void load_gpu_state().then(show);
  }, [hosts, show]);

  const install = async (entry: BundleEntry) => {
    setConfirming(null);
    setProgress({ method: entry.id, step: "start", progress: 0 });
    try {
      await addon_install(entry.id, (event) => {
        if (event.event === "progress" && alive.current)
          setProgress({ method: entry.id, step: String(event.step), progress: Number(event.progress) });
      });
      show_success(`${entry.name} is installed.`);
    } catch (failure) {
      show_error(`${entry.name} was not installed: ${error_text(failure)}`);
    }
    if (alive.current) setProgress(null);
    await load();
    onChanged();
  };

  const remove = async (entry: BundleEntry) => {
    setRemoving(entry.id);
    try {
      await addon_remove(entry.id);
      show_success(`${entry.name} was removed.`);
    } catch (failure) {
      show_error(error_text(failure));
    }
    if (alive.current) setRemoving(null);
    await load();
    onChanged();
  };

  const content = () => {
    if (!hosts) return <Muted>{gpu_requirement}</Muted>;
    if (load_error !== "") return <p className="text-sm text-destructive">{load_error}</p>;
    if (gpu === null || catalog === null)
      return <LoaderCircleIcon role="img" aria-label="Loading" className="size-4 animate-spin text-muted-foreground" />;
    const first = Array.isArray(gpu.gpus) ? gpu.gpus[0] : undefined;
    if (first === undefined)
      return (
        <Muted>{`No NVIDIA graphics card found. ${gpu_requirement} An RTX 20 series card or newer, with a current driver, is required.`}</Muted>
      );
    const warnings = gpu_warnings(first);
    const memory = card_memory_gb(first);
    const busy = is_busy(progress, removing, catalog);
    return (
      <div className="flex flex-col gap-3">
        <div className="flex items-center gap-2 text-sm">
          <CpuIcon aria-hidden className="size-4 text-muted-foreground" />
          <span>{card_line(first)}</span>
        </div>
        {warnings.map((w) => (
          <p key={w} className="text-sm text-destructive">
            {w}
          </p>
        ))}
        {catalog.published ? (
          <ul className="divide-y rounded-md border">
            {(Array.isArray(catalog.methods) ? catalog.methods : []).map((entry) => (
              <li key={entry.id} className="flex flex-col gap-2 p-3">
                <div className="flex items-center gap-2">
                  <span className="font-medium">{entry.name}</span>
                  {entry.installed && <span className="text-sm text-muted-foreground">Installed</span>}
                  <span className="ml-auto">
                    {entry.installed ? (
                      <Button variant="outline" size="sm" disabled={busy} onClick={() => void remove(entry)}>
                        {removing === entry.id ? <LoaderCircleIcon aria-hidden className="animate-spin" /> : <TrashIcon aria-hidden />}
                        Remove
                      </Button>
                    ) : (
                      <Button
                        variant="outline"
                        size="sm"
                        disabled={busy || confirming === entry.id || warnings.length > 0}
                        onClick={() => setConfirming(entry.id)}
                      >
                        <DownloadIcon aria-hidden />
                        Install…
                      </Button>
                    )}
                  </span>
                </div>
                <p className="text-sm text-muted-foreground">{method_info_line(entry, memory)}</p>
                <LicenceLinks method={entry} />
                {confirming === entry.id && (
                  <div className="flex flex-col gap-2 rounded-md bg-muted p-3 text-sm">
                    <p>{install_consent(entry, info?.os)}</p>
                    <div className="flex gap-2">
                      <Button size="sm" onClick={() => void install(entry)}>
                        Accept and install
                      </Button>
                      <Button size="sm" variant="ghost" onClick={() => setConfirming(null)}>
                        Cancel
                      </Button>
                    </div>
                  </div>
                )}
                {progress !== null && progress.method === entry.id && (
                  <div aria-live="polite" className="flex flex-col gap-1 text-sm">
                    <span>{`${install_stage_label(progress.step)} · ${progress.progress}%`}</span>
                    <Progress value={progress.progress} aria-label={`Installing ${entry.name}`} />
                  </div>
                )}
              </li>
            ))}
          </ul>
        ) : (
          <Muted>The GPU methods are not available for download yet.</Muted>
        )}
      </div>
    );
  };

  return (
    <Card>
      <CardHeader>
        <CardTitle>GPU methods (experimental)</CardTitle>
        <CardDescription>
          Research methods that run on your own NVIDIA graphics card. They are large downloads and have not been tested
          on real hardware yet.
        </CardDescription>
      </CardHeader>
      <CardContent>{content()}</CardContent>
    </Card>
  );
}
