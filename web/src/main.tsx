import "./styles.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { AppRoot } from "@/app/app-root";
import { Toaster } from "@/app/toaster";
import { app_info } from "@/bridge";
import { apply_theme } from "@/lib/theme";

// The stored theme replaces the document's initial dark class before anything is drawn.
apply_theme();

// The engine is asked at once; the first screen draws meanwhile.
const first_answer = app_info();
first_answer.catch(() => {
  // the root shows the failure
});

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot firstAnswer={first_answer} />
    <Toaster />
  </StrictMode>,
);
