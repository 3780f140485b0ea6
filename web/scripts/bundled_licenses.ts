import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';

// The server's --licenses text must name every npm package whose code ships inside
// the client. This plugin collects them from the bundle itself, so the list can
// never drift from what is actually built, and writes it beside dist (not into it:
// dist is embedded file for file).

export const LICENSES_FILE = path.join('licenses', 'npm-packages.txt');

type PackageInfo = { name: string; version: string; license: string; text: string };

function packageRoot(moduleId: string): string | undefined {
  const clean = moduleId.replace(/^\0/, '').split('?')[0]!.replaceAll('\\', '/');
  const marker = '/node_modules/';
  const at = clean.lastIndexOf(marker);
  if (at < 0) return undefined;
  const rest = clean.slice(at + marker.length).split('/');
  const depth = rest[0]?.startsWith('@') ? 2 : 1;
  return clean.slice(0, at + marker.length) + rest.slice(0, depth).join('/');
}

function licenseText(root: string): string {
  const names = readdirSync(root).filter((name) => /^(licen[sc]e|copying|notice)(\.|$)/i.test(name)).sort();
  return names.map((name) => readFileSync(path.join(root, name), 'utf8').trim()).join('\n\n');
}

function readPackage(root: string): PackageInfo {
  const manifest = JSON.parse(readFileSync(path.join(root, 'package.json'), 'utf8')) as Record<string, unknown>;
  const license = typeof manifest.license === 'string' ? manifest.license : 'UNKNOWN';
  return {
    name: String(manifest.name),
    version: String(manifest.version),
    license,
    text: licenseText(root),
  };
}

export function formatLicenses(packages: readonly PackageInfo[]): string {
  return packages
    .map((info) => {
      const text = info.text || `No licence file is shipped with this package; its manifest names ${info.license}.`;
      return `${info.name} ${info.version} (${info.license})\n\n${text}\n`;
    })
    .join('\n');
}

export function bundledLicenses(): Plugin {
  let outFile = LICENSES_FILE;
  return {
    name: 'tidewharf-bundled-licenses',
    apply: 'build',
    configResolved(config) {
      outFile = path.resolve(config.root, config.build.outDir, '..', LICENSES_FILE);
    },
    generateBundle(_options, bundle) {
      const roots = new Set<string>();
      for (const output of Object.values(bundle)) {
        if (output.type !== 'chunk') continue;
        for (const id of output.moduleIds) {
          const root = packageRoot(id);
          if (root && existsSync(path.join(root, 'package.json'))) roots.add(root);
        }
      }
      const packages = [...roots].map(readPackage).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      mkdirSync(path.dirname(outFile), { recursive: true });
      writeFileSync(outFile, formatLicenses(packages));
    },
  };
}
