// The two publishing sites. Their addresses and e-mails live in the settings; `home` is the
// address offered while the settings hold none.

import type { KeyId, Settings } from "./types";

export type SiteId = "orvanta" | "telmaro";

export interface Site {
  id: SiteId;
  name: string;
  key: KeyId;
  url: (settings: Settings) => string;
  email: (settings: Settings) => string;
  home: string;
}

export const siteTable: Site[] = [
  {
    id: "orvanta",
    name: "Orvanta Max",
    key: "orvanta_max",
    url: (settings) => settings.orvanta_url,
    email: (settings) => settings.orvanta_email,
    home: "https://orvantamax.com",
  },
  {
    id: "telmaro",
    name: "Telmaro Drama",
    key: "telmaro_drama",
    url: (settings) => settings.telmaro_url,
    email: (settings) => settings.telmaro_email,
    home: "https://telmarodrama.com",
  },
];
