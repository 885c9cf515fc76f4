import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./frame/app";
import "./styles/fonts.css";
import "./styles/base.css";
import "./styles/frame.css";
import "./styles/controls.css";
import "./styles/tool.css";
import "./styles/home.css";
import "./styles/settings.css";
import "./styles/transcribe.css";
import "./styles/download.css";
import "./styles/translate.css";
import "./styles/combine.css";
import "./styles/voice.css";
import "./styles/exported.css";
import "./styles/split.css";
import "./styles/publish.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
