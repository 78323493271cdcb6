import { useEffect, useState } from "react";

import { app_info, default_output_folder, type AppInfo } from "./bridge";
import { AppLogo } from "./components/app-logo";
import { error_text } from "./lib/text";

type Answer<T> = { at: "loading" } | { at: "ready"; value: T } | { at: "error"; message: string };

/** Follows one call to the backend. */
function useAnswer<T>(call: () => Promise<T>): Answer<T> {
  const [answer, setAnswer] = useState<Answer<T>>({ at: "loading" });
  useEffect(() => {
    let current = true;
    call().then(
      (value) => current && setAnswer({ at: "ready", value }),
      (error: unknown) => current && setAnswer({ at: "error", message: error_text(error) }),
    );
    return () => {
      current = false;
    };
  }, [call]);
  return answer;
}

function show<T>(answer: Answer<T>, text: (value: T) => string): string {
  if (answer.at === "loading") return "…";
  return answer.at === "ready" ? text(answer.value) : answer.message;
}

function engine_text(info: AppInfo): string {
  const methods = Array.isArray(info.methods) && info.methods.length > 0 ? info.methods.join(", ") : "none";
  return `version ${info.version}, methods: ${methods}`;
}

export function AppRoot() {
  const folder = useAnswer(default_output_folder);
  const engine = useAnswer(app_info);
  return (
    <div className="flex min-h-screen flex-col">
      <header className="sticky top-0 flex h-14 items-center gap-6 border-b bg-background/90 px-6 backdrop-blur">
        <div className="flex items-center gap-2">
          <AppLogo className="size-5" />
          <span className="font-semibold">Larkspire</span>
        </div>
      </header>
      <main className="flex-1 p-6">
        <dl className="grid max-w-2xl grid-cols-[max-content_1fr] gap-x-6 gap-y-2 text-sm">
          <dt className="text-muted-foreground">Output folder</dt>
          <dd data-testid="output-folder" data-state={folder.at} className="break-all">
            {show(folder, (path) => path)}
          </dd>
          <dt className="text-muted-foreground">Engine</dt>
          <dd data-testid="engine" data-state={engine.at} className={engine.at === "error" ? "text-destructive" : ""}>
            {show(engine, engine_text)}
          </dd>
        </dl>
      </main>
    </div>
  );
}
