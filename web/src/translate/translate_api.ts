// The translate screen's command calls, each sending its arguments under the command's own keys.

import { callCommand } from "../lib/commands";
import type { Alternatives, Edit, Job, Plan, TranslateProgress, TranslateQuote, TranslateView } from "../lib/types";

export const translateApi = {
  open: (dir: string) => callCommand<TranslateView>("translate_open", { dir }),
  quote: (plan: Plan) => callCommand<TranslateQuote>("translate_quote", { plan }),
  start: (plan: Plan) => callCommand<Job>("start_translate", { plan }),
  alternatives: (plan: Plan, n: number) => callCommand<Alternatives>("translate_alternatives", { plan, n }),
  progress: (dir: string, id: string) => callCommand<TranslateProgress>("translate_progress", { dir, id }),
  save: (path: string, edits: Edit[]) => callCommand<null>("translate_save", { path, edits }),
  keep: (path: string) => callCommand<null>("translate_keep", { path }),
  clearProposals: (path: string) => callCommand<null>("translate_clear_proposals", { path }),
  saveGlossary: (dir: string, glossary: Record<string, string>) => callCommand<null>("translate_save_glossary", { dir, glossary }),
};
