import "./styles.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { AppRoot } from "@/app/app-root";
import { Toaster } from "@/app/toaster";
import { apply_theme } from "@/lib/theme";

// The stored theme replaces the document's initial dark class before anything is drawn.
apply_theme();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
    <Toaster />
  </StrictMode>,
);
