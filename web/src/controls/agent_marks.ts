// Single-colour 24 by 24 marks of the agents, drawn for this client. They are used
// as masks, so only their shape matters; the span paints them in the text colour.

function svgDataUrl(title: string, body: string): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="currentColor">` +
    `<title>${title}</title>${body}</svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

function starburst(): string {
  const rays: string[] = [];
  for (let i = 0; i < 12; i += 1) {
    const angle = (i * Math.PI) / 6;
    const long = i % 2 === 0 ? 11 : 8.5;
    const x = (12 + Math.cos(angle) * long).toFixed(2);
    const y = (12 + Math.sin(angle) * long).toFixed(2);
    const side = angle + Math.PI / 2;
    const dx = (Math.cos(side) * 1.1).toFixed(2);
    const dy = (Math.sin(side) * 1.1).toFixed(2);
    rays.push(`<path d="M${12 + Number(dx)} ${12 + Number(dy)}L${x} ${y}L${12 - Number(dx)} ${12 - Number(dy)}Z"/>`);
  }
  return `${rays.join('')}<circle cx="12" cy="12" r="2.6"/>`;
}

export const ANTIGRAVITY_MARK = svgDataUrl(
  'Antigravity',
  '<path d="M12 2.5c-2.2 0-3.6 1.9-4.6 4.6L3 19.6c-.5 1.4.5 2.4 1.8 1.6 1.9-1.2 2.7-4.4 4.3-6.6.8-1.1 1.7-1.7 2.9-1.7s2.1.6 2.9 1.7c1.6 2.2 2.4 5.4 4.3 6.6 1.3.8 2.3-.2 1.8-1.6L16.6 7.1c-1-2.7-2.4-4.6-4.6-4.6Z"/>',
);

export const CLAUDE_CODE_MARK = svgDataUrl('Claude Code', starburst());

export const CODEX_MARK = svgDataUrl(
  'Codex',
  '<path fill-rule="evenodd" d="M6 2h12a4 4 0 0 1 4 4v12a4 4 0 0 1-4 4H6a4 4 0 0 1-4-4V6a4 4 0 0 1 4-4Zm1.3 6.3a1 1 0 0 0 0 1.4L9.6 12l-2.3 2.3a1 1 0 1 0 1.4 1.4l3-3a1 1 0 0 0 0-1.4l-3-3a1 1 0 0 0-1.4 0ZM13 14.5a1 1 0 1 0 0 2h4a1 1 0 1 0 0-2h-4Z"/>',
);

export const OPENCODE_MARK = svgDataUrl(
  'opencode',
  '<path fill-rule="evenodd" d="M4 2h16v20H4V2Zm3 3v14h10V5H7Zm3 4h4v6h-4V9Z"/>',
);
