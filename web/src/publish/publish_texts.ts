// The Publish screen's own texts, in English and in Khmer, and the Khmer wording of the publish
// job's notes. Both tables hold the same keys; the shared parts the screen places keep their own
// English texts.

import { elsewhereText, otherComputerText, takenOverText } from "../lib/job_store";

export interface PublishTexts {
  language: string;
  title: string;
  where: string;
  newSeries: string;
  existingSeries: string;
  loadingSeries: string;
  noSeries: string;
  series: string;
  season: string;
  seasonNone: string;
  seasonSame: string;
  seasonNew: string;
  seasonExisting: string;
  titleEn: string;
  titleKm: string;
  slug: string;
  synopsisEn: string;
  synopsisKm: string;
  credit: string;
  genres: string;
  loadingGenres: string;
  noGenres: string;
  chooseSeries: string;
  needTitle: string;
  needSlug: string;
  needEpisode: string;
  badSeason: string;
  badFree: string;
  badPrice: string;
  badFull: string;
  badWas: string;
  badViews: string;
  tryAgain: string;
  resume: string;
  starting: string;
  pause: string;
  publishing: string;
  elsewhere: string;
  /** A publish job that a copy on the computer `host` runs, through a share of the films. */
  elsewhereComputer: (host: string) => string;
  /** A publish job that this window ran until the copy on the computer `host` took it over. */
  takenOver: (host: string) => string;
  site: string;
  liveSoon: string;
  draftOnly: string;
  stopped: string;
  stoppedNote: string;
  inOrder: string;
  addVideos: string;
  emptyFilm: string;
  emptyNone: string;
  up: string;
  staysTitle: string;
  staysNote: string;
  selling: string;
  free: string;
  price: string;
  fullPrice: string;
  fullPriceHint: string;
  fullPriceWas: string;
  fullPriceWasHint: string;
  views: string;
  viewsHint: string;
  onSite: string;
  publishedBox: string;
  publishedOn: string;
  publishedOff: string;
  featured: string;
  pictures: string;
  poster: string;
  posterHint: string;
  backdrop: string;
  backdropHint: string;
  none: string;
  banner: string;
  bannerHint: string;
  picturesNote: string;
  change: string;
  choose: string;
  removePicture: string;
  option: (episodes: number, seasons: number, published: boolean) => string;
  seasonNoneYet: (series: string, episodes: number, season: number) => string;
  publishN: (n: number) => string;
  failed: (error: string) => string;
  paused: (done: number, total: number) => string;
  published: (n: number) => string;
  open: (site: string) => string;
  addsTo: (series: string, season: number | null) => string;
  heldNew: (series: string, action: string) => string;
  heldExisting: (series: string, season: number | null, action: string) => string;
  episodesN: (n: number) => string;
  epTitle: (n: number) => string;
  moveUp: (n: number) => string;
  moveDown: (n: number) => string;
  remove: (n: number) => string;
  note: (note: string) => string;
}

export type PublishLang = "en" | "km";

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

const en: PublishTexts = {
  language: "Language",
  title: "Publish",
  where: "Where it goes",
  newSeries: "A new series",
  existingSeries: "A series already on the site",
  loadingSeries: "Loading the site's series…",
  noSeries: "The site has no series yet. Make a new one.",
  series: "Series",
  season: "Season",
  seasonNone: "None",
  seasonSame: "Same as the last episode",
  seasonNew: "Optional. Leave it empty for one plain list of episodes, or enter 1 to start season 1.",
  seasonExisting: "These episodes go after the series' last one and all get this season. Empty: they join the season of the last episode.",
  titleEn: "Title in English",
  titleKm: "Title in Khmer",
  slug: "Web address",
  synopsisEn: "Synopsis in English",
  synopsisKm: "Synopsis in Khmer",
  credit: "Credit line",
  genres: "Genres",
  loadingGenres: "Loading the site's genres…",
  noGenres: "The site's genres could not be loaded. You can add them on the site later.",
  chooseSeries: "Choose the series to add the episodes to.",
  needTitle: "Give the series an English title. The site needs one, even for a Khmer film.",
  needSlug: "Give the series a web address in Latin letters.",
  needEpisode: "Add at least one episode.",
  badSeason: "The season must be a whole number from 1 to 1000, or empty.",
  badFree: "Free episodes must be a whole number from 0 to 4294967295, written with the digits 0 to 9.",
  badPrice: "The price must be a whole number of coins from 0 to 4294967295, written with the digits 0 to 9.",
  badFull: "Price for the whole series must be a number, 0 or more, such as 4.99.",
  badWas: "Price before discount must be a number, 0 or more, such as 9.99.",
  badViews: "Starting views must be a whole number from 0 to 9007199254740991, written with the digits 0 to 9.",
  tryAgain: "Try again",
  resume: "Resume",
  starting: "Starting",
  pause: "Pause",
  publishing: "Publishing",
  elsewhere: elsewhereText,
  elsewhereComputer: otherComputerText,
  takenOver: takenOverText,
  site: "Site",
  liveSoon: "Viewers see it as soon as it is up",
  draftOnly: "A draft: only admins see it",
  stopped: "Publishing stopped.",
  stoppedNote: "Try again continues from the episode that stopped. Episodes already on the site are not sent twice.",
  inOrder: "· uploaded in this order, as episodes 1, 2, 3…",
  addVideos: "Add videos",
  emptyFilm: "This film has no episodes yet. Cut it into episodes in 5 Combine, or add MP4 or WebM files here, such as the chunks 6 Split made.",
  emptyNone: "Add MP4 or WebM files, such as the chunks 6 Split made, or choose a film that 5 Combine cut into episodes.",
  up: "✓ Up",
  staysTitle: "The series stays as it is",
  staysNote: "Its title, prices, pictures and whether it is published do not change. Change those on the site.",
  selling: "Selling",
  free: "Free episodes",
  price: "Coins per locked episode",
  fullPrice: "Price for the whole series",
  fullPriceHint: "In the store's currency. Buyers get every episode, including ones added later. 0 = not sold as a whole.",
  fullPriceWas: "Price before discount",
  fullPriceWasHint: "Shown crossed out next to the price, for example 9.99. 0 = no discount shown.",
  views: "Starting views",
  viewsHint: "Every real view is counted on top of this number.",
  onSite: "On the site",
  publishedBox: "Published (visible to everyone)",
  publishedOn: "Viewers can watch as soon as the upload ends. The site makes its smaller sizes in the background.",
  publishedOff: "Off: the series is a draft that only admins see. Publish it on the site when it is ready.",
  featured: "Featured on the home page",
  pictures: "Pictures",
  poster: "Poster",
  posterHint: "Portrait 3:4 or 2:3, JPEG, PNG or WebP, up to 10 MB",
  backdrop: "Backdrop colour",
  backdropHint: "· the glow behind the series page, picked from the poster",
  none: "None",
  banner: "Banner",
  bannerHint: "Wide, 16:9, such as 1920 × 1080",
  picturesNote: "Both are optional. The banner starts as the one 5 Combine designed, when there is one.",
  change: "Change",
  choose: "Choose",
  removePicture: "Remove",
  option: (episodes, seasons, published) =>
    ` · ${episodes} ep${seasons > 0 ? ` · ${seasons} ${plural(seasons, "season", "seasons")}` : ""}${published ? "" : " · draft"}`,
  seasonNoneYet: (series, episodes, season) =>
    `${series} has no seasons yet, so its ${episodes} episodes show apart from season ${season}. Set their Season on the site, such as 1, to make them season 1.`,
  publishN: (n) => `Publish ${n} ${plural(n, "episode", "episodes")}`,
  failed: (error) => `Failed: ${error}`,
  paused: (done, total) => `Paused after ${done} of ${total} episodes`,
  published: (n) => `✓ Published ${n} ${plural(n, "episode", "episodes")}`,
  open: (site) => `Open on ${site}`,
  addsTo: (series, season) => `Adds to ${series}${season !== null ? `, season ${season}` : ""}`,
  heldNew: (series, action) => `This series is already on the site as "${series}". ${action} adds the episodes left to it.`,
  heldExisting: (series, season, action) =>
    `Episodes are already on the site in "${series}"${season !== null ? `, season ${season}` : ""}. ${action} adds the episodes left to it.`,
  episodesN: (n) => `${n} ${plural(n, "episode", "episodes")}`,
  epTitle: (n) => `Episode ${n} title`,
  moveUp: (n) => `Move episode ${n} up`,
  moveDown: (n) => `Move episode ${n} down`,
  remove: (n) => `Remove episode ${n}`,
  note: (note) => note,
};

const kmNotes: Record<string, string> = {
  "Signing in": "កំពុងចូល",
  "Finding the series": "កំពុងរករឿង",
  "Uploading the poster": "កំពុងផ្ទុកផ្ទាំងរូបភាពឡើង",
  "Uploading the banner": "កំពុងផ្ទុកបដាឡើង",
  "Creating the series": "កំពុងបង្កើតរឿង",
  Paused: "បានផ្អាក",
};

/** A publish job's note in Khmer: the fixed notes and the two episode notes; any other as it is. */
export function khmerNote(note: string): string {
  const fixed = kmNotes[note];
  if (fixed !== undefined) return fixed;
  const uploading = /^Uploading episode (\d+) of (\d+)$/.exec(note);
  if (uploading) return `កំពុងផ្ទុកភាគ ${uploading[1]} ក្នុងចំណោម ${uploading[2]} ឡើង`;
  const adding = /^Adding episode (\d+)$/.exec(note);
  if (adding) return `កំពុងបន្ថែមភាគ ${adding[1]}`;
  return note;
}

const km: PublishTexts = {
  language: "ភាសា",
  title: "ផ្សាយ",
  where: "ដាក់នៅទីណា",
  newSeries: "រឿងថ្មី",
  existingSeries: "រឿងដែលមាននៅលើគេហទំព័ររួចហើយ",
  loadingSeries: "កំពុងផ្ទុករឿងពីគេហទំព័រ…",
  noSeries: "គេហទំព័រមិនទាន់មានរឿងនៅឡើយ។ សូមបង្កើតរឿងថ្មី។",
  series: "រឿង",
  season: "រដូវកាល",
  seasonNone: "គ្មាន",
  seasonSame: "ដូចភាគចុងក្រោយ",
  seasonNew: "មិនចាំបាច់ទេ។ ទុកទទេ ដើម្បីបង្ហាញបញ្ជីភាគតែមួយ ឬវាយ 1 ដើម្បីចាប់ផ្ដើមរដូវកាលទី 1។",
  seasonExisting: "ភាគទាំងនេះនឹងបន្តពីភាគចុងក្រោយរបស់រឿង ហើយទាំងអស់ស្ថិតក្នុងរដូវកាលនេះ។ បើទុកទទេ វានឹងចូលរដូវកាលនៃភាគចុងក្រោយ។",
  titleEn: "ចំណងជើងជាភាសាអង់គ្លេស",
  titleKm: "ចំណងជើងជាភាសាខ្មែរ",
  slug: "អាសយដ្ឋានគេហទំព័រ",
  synopsisEn: "សង្ខេបរឿងជាភាសាអង់គ្លេស",
  synopsisKm: "សង្ខេបរឿងជាភាសាខ្មែរ",
  credit: "បន្ទាត់ឥណទាន",
  genres: "ប្រភេទរឿង",
  loadingGenres: "កំពុងផ្ទុកប្រភេទរឿង…",
  noGenres: "មិនអាចផ្ទុកប្រភេទរឿងពីគេហទំព័របានទេ។ អ្នកអាចបន្ថែមវានៅលើគេហទំព័រពេលក្រោយ។",
  chooseSeries: "សូមជ្រើសរឿងដែលត្រូវបន្ថែមភាគទៅ។",
  needTitle: "សូមដាក់ចំណងជើងជាភាសាអង់គ្លេសឱ្យរឿង។ គេហទំព័រត្រូវការវា ទោះជារឿងខ្មែរក៏ដោយ។",
  needSlug: "សូមដាក់អាសយដ្ឋានគេហទំព័រជាអក្សរឡាតាំង។",
  needEpisode: "សូមបន្ថែមភាគយ៉ាងហោចណាស់មួយ។",
  badSeason: "រដូវកាលត្រូវជាចំនួនគត់ពី 1 ដល់ 1000 ឬទុកទទេ។",
  badFree: "ចំនួនភាគឥតគិតថ្លៃត្រូវជាចំនួនគត់ពី 0 ដល់ 4294967295 សរសេរដោយលេខ 0 ដល់ 9។",
  badPrice: "តម្លៃត្រូវជាចំនួនកាក់គត់ពី 0 ដល់ 4294967295 សរសេរដោយលេខ 0 ដល់ 9។",
  badFull: "តម្លៃសម្រាប់រឿងទាំងមូលត្រូវជាលេខ 0 ឬច្រើនជាងនេះ ឧទាហរណ៍ 4.99។",
  badWas: "តម្លៃមុនបញ្ចុះត្រូវជាលេខ 0 ឬច្រើនជាងនេះ ឧទាហរណ៍ 9.99។",
  badViews: "ចំនួនមើលចាប់ផ្ដើមត្រូវជាចំនួនគត់ពី 0 ដល់ 9007199254740991 សរសេរដោយលេខ 0 ដល់ 9។",
  tryAgain: "សាកល្បងម្ដងទៀត",
  resume: "បន្ត",
  starting: "កំពុងចាប់ផ្ដើម",
  pause: "ផ្អាក",
  publishing: "កំពុងផ្សាយ",
  elsewhere: "កំពុងដំណើរការក្នុងបង្អួចមួយទៀតរបស់ Morvell",
  elsewhereComputer: (host) => `កំពុងដំណើរការនៅលើកុំព្យូទ័រមួយទៀត (${host})`,
  takenOver: (host) => `${host} បានយកការងារនេះទៅធ្វើបន្ត ខណៈកុំព្យូទ័រនេះមិននៅ។`,
  site: "គេហទំព័រ",
  liveSoon: "អ្នកមើលនឹងឃើញភ្លាមៗ ពេលផ្ទុកឡើងរួច",
  draftOnly: "សេចក្ដីព្រាង៖ មានតែអ្នកគ្រប់គ្រងទេដែលឃើញ",
  stopped: "ការផ្សាយបានឈប់។",
  stoppedNote: "«សាកល្បងម្ដងទៀត» នឹងបន្តពីភាគដែលបានឈប់។ ភាគដែលមាននៅលើគេហទំព័ររួចហើយ មិនត្រូវបានផ្ញើម្ដងទៀតទេ។",
  inOrder: "· ផ្ទុកឡើងតាមលំដាប់នេះ ជាភាគទី 1, 2, 3…",
  addVideos: "បន្ថែមវីដេអូ",
  emptyFilm: "ភាពយន្តនេះមិនទាន់មានភាគនៅឡើយ។ សូមកាត់វាជាភាគក្នុង 5 Combine ឬបន្ថែមឯកសារ MP4 ឬ WebM នៅទីនេះ ដូចជាផ្នែកដែល 6 Split បានកាត់។",
  emptyNone: "សូមបន្ថែមឯកសារ MP4 ឬ WebM ដូចជាផ្នែកដែល 6 Split បានកាត់ ឬជ្រើសភាពយន្តដែល 5 Combine បានកាត់ជាភាគ។",
  up: "✓ បានផ្ទុកឡើង",
  staysTitle: "រឿងនៅដដែល",
  staysNote: "ចំណងជើង តម្លៃ រូបភាព និងស្ថានភាពផ្សាយរបស់វា មិនផ្លាស់ប្ដូរទេ។ សូមប្ដូរវានៅលើគេហទំព័រ។",
  selling: "ការលក់",
  free: "ចំនួនភាគឥតគិតថ្លៃ",
  price: "ចំនួនកាក់សម្រាប់ភាគជាប់សោមួយ",
  fullPrice: "តម្លៃសម្រាប់រឿងទាំងមូល",
  fullPriceHint: "គិតជារូបិយប័ណ្ណរបស់ហាង។ អ្នកទិញទទួលបានគ្រប់ភាគ រួមទាំងភាគដែលបន្ថែមនៅពេលក្រោយ។ 0 = មិនលក់ជារឿងទាំងមូល។",
  fullPriceWas: "តម្លៃមុនបញ្ចុះ",
  fullPriceWasHint: "បង្ហាញជាតម្លៃគូសឆូតនៅក្បែរតម្លៃ ឧទាហរណ៍ 9.99។ 0 = មិនបង្ហាញការបញ្ចុះតម្លៃ។",
  views: "ចំនួនមើលចាប់ផ្ដើម",
  viewsHint: "ការមើលពិតនីមួយៗត្រូវបានរាប់បូកពីលើលេខនេះ។",
  onSite: "នៅលើគេហទំព័រ",
  publishedBox: "បានផ្សាយ (អ្នករាល់គ្នាមើលឃើញ)",
  publishedOn: "អ្នកមើលអាចមើលបានភ្លាមៗ ពេលផ្ទុកឡើងចប់។ គេហទំព័រនឹងបង្កើតទំហំតូចៗនៅផ្ទៃខាងក្រោយ។",
  publishedOff: "បិទ៖ រឿងនេះជាសេចក្ដីព្រាងដែលមានតែអ្នកគ្រប់គ្រងទេដែលឃើញ។ សូមផ្សាយវានៅលើគេហទំព័រ ពេលវារួចរាល់។",
  featured: "រឿងពិសេសនៅលើទំព័រដើម",
  pictures: "រូបភាព",
  poster: "ផ្ទាំងរូបភាព",
  posterHint: "បញ្ឈរ 3:4 ឬ 2:3, JPEG, PNG ឬ WebP, មិនលើស 10 MB",
  backdrop: "ពណ៌ផ្ទៃខាងក្រោយ",
  backdropHint: "· ពន្លឺនៅខាងក្រោយទំព័ររឿង ជ្រើសចេញពីផ្ទាំងរូបភាព",
  none: "គ្មាន",
  banner: "បដា",
  bannerHint: "ទទឹង 16:9 ឧទាហរណ៍ 1920 × 1080",
  picturesNote: "ទាំងពីរមិនចាំបាច់ទេ។ បដាចាប់ផ្ដើមជាបដាដែល 5 Combine បានរចនា បើមាន។",
  change: "ប្ដូរ",
  choose: "ជ្រើស",
  removePicture: "ដកចេញ",
  option: (episodes, seasons, published) =>
    ` · ${episodes} ភាគ${seasons > 0 ? ` · ${seasons} រដូវកាល` : ""}${published ? "" : " · សេចក្ដីព្រាង"}`,
  seasonNoneYet: (series, episodes, season) =>
    `${series} មិនទាន់មានរដូវកាលនៅឡើយ ដូច្នេះភាគទាំង ${episodes} របស់វានឹងបង្ហាញដាច់ពីរដូវកាលទី ${season}។ សូមកំណត់រដូវកាលរបស់ភាគទាំងនោះនៅលើគេហទំព័រ ឧទាហរណ៍ 1 ដើម្បីឱ្យវាក្លាយជារដូវកាលទី 1។`,
  publishN: (n) => `ផ្សាយ ${n} ភាគ`,
  failed: (error) => `បរាជ័យ៖ ${error}`,
  paused: (done, total) => `បានផ្អាកបន្ទាប់ពី ${done} ក្នុងចំណោម ${total} ភាគ`,
  published: (n) => `✓ បានផ្សាយ ${n} ភាគ`,
  open: (site) => `បើកនៅលើ ${site}`,
  addsTo: (series, season) => `បន្ថែមទៅ ${series}${season !== null ? ` រដូវកាលទី ${season}` : ""}`,
  heldNew: (series, action) => `រឿងនេះមាននៅលើគេហទំព័ររួចហើយ ជា "${series}"។ «${action}» នឹងបន្ថែមភាគដែលនៅសល់ទៅវា។`,
  heldExisting: (series, season, action) =>
    `ភាគខ្លះមាននៅលើគេហទំព័ររួចហើយ ក្នុង "${series}"${season !== null ? ` រដូវកាលទី ${season}` : ""}។ «${action}» នឹងបន្ថែមភាគដែលនៅសល់ទៅវា។`,
  episodesN: (n) => `${n} ភាគ`,
  epTitle: (n) => `ចំណងជើងភាគ ${n}`,
  moveUp: (n) => `ផ្លាស់ភាគ ${n} ឡើងលើ`,
  moveDown: (n) => `ផ្លាស់ភាគ ${n} ចុះក្រោម`,
  remove: (n) => `ដកភាគ ${n} ចេញ`,
  note: khmerNote,
};

export const publishTexts: Record<PublishLang, PublishTexts> = { en, km };
