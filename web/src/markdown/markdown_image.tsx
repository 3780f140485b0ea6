import { useContext, useState } from 'react';
import { MarkdownLink } from './markdown_link';
import { InsideLinkContext } from './read_file_context';

export function MarkdownImage({ alt = '', src = '' }: { alt?: string; src?: string }) {
  const insideLink = useContext(InsideLinkContext);
  const [failedSrc, setFailedSrc] = useState<string | undefined>(undefined);
  if (src === '' || src === failedSrc) {
    return alt === '' ? null : <code className="message-image-unavailable">{alt}</code>;
  }
  const image = (
    <img className="message-image" src={src} alt={alt} loading="lazy" onError={() => setFailedSrc(src)} />
  );
  if (insideLink) return image;
  return (
    <MarkdownLink href={src} imageName={alt}>
      {image}
    </MarkdownLink>
  );
}
