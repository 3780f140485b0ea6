const ALIASES: Readonly<Record<string, string>> = {
  console: 'bash',
  sh: 'bash',
  shell: 'bash',
  js: 'javascript',
  ts: 'typescript',
  text: 'markup',
  plaintext: 'markup',
};

export function languageAlias(language: string): string {
  const lower = language.toLowerCase();
  return ALIASES[lower] ?? lower;
}
