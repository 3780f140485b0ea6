import clsx from 'clsx';
import { useContext, useState, type MouseEvent, type ReactNode } from 'react';
import { errorTextForm } from '../protocol/error_text';
import { openFileWindow } from './open_file_window';
import { InsideLinkContext, ReadFileContext } from './read_file_context';
import { WINDOWS_PATH } from './url_transform';

const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;

function isLocalLink(href: string): boolean {
  if (WINDOWS_PATH.test(href)) return true;
  return href !== '' && !HAS_SCHEME.test(href) && !href.startsWith('//') && !href.startsWith('#');
}

type MarkdownLinkProps = {
  href?: string;
  children?: ReactNode;
  title?: string;
  // Given when the link wraps an image: the image's alt text.
  imageName?: string;
};

export function MarkdownLink({ href = '', children, title, imageName }: MarkdownLinkProps) {
  const readFile = useContext(ReadFileContext);
  const [alert, setAlert] = useState('');
  const isImage = imageName !== undefined;
  const opensImage = isImage && href.startsWith('data:image/');
  const opensFile = !opensImage && isLocalLink(href);

  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    if (event.button !== 0 && event.button !== 1) return;
    if (!opensImage && !opensFile) return;
    event.preventDefault();
    setAlert('');
    const imageTitle = imageName || 'Image';
    let name: string;
    let load: () => Promise<Blob>;
    if (opensImage) {
      name = imageTitle;
      load = async () => (await fetch(href)).blob();
    } else {
      let path: string;
      try {
        path = decodeURIComponent(href.split(/[?#]/, 1)[0]!);
      } catch (error) {
        setAlert(errorTextForm(error));
        return;
      }
      name = isImage ? imageTitle : path;
      load = readFile
        ? () => readFile(path)
        : () => Promise.reject(new Error('The conversation is unavailable.'));
    }
    openFileWindow(name, load).catch((error: unknown) => setAlert(errorTextForm(error)));
  };

  return (
    <>
      <a
        href={href}
        title={title}
        target="_blank"
        rel="noopener noreferrer"
        className={clsx(isImage && 'message-image-link')}
        onClick={open}
        onAuxClick={open}
      >
        <InsideLinkContext.Provider value={true}>{children}</InsideLinkContext.Provider>
      </a>
      {alert !== '' && <span role="alert">{alert}</span>}
    </>
  );
}
