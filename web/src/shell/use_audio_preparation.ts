import { useEffect } from 'react';
import { getAudioContext } from '../theme/sounds';

/**
 * Browsers start audio only after a gesture on the page, so while a notification
 * sound is chosen the first pointer or key press (seen before any other handler)
 * creates or resumes the page's audio context, and the page stops listening.
 */
export function useAudioPreparation(sound: string): void {
  const wanted = sound !== 'off';
  useEffect(() => {
    if (!wanted) return;
    const prepare = () => {
      remove();
      getAudioContext().catch((error: unknown) => console.warn('Unable to play notification sound', error));
    };
    const remove = () => {
      window.removeEventListener('pointerdown', prepare, true);
      window.removeEventListener('keydown', prepare, true);
    };
    window.addEventListener('pointerdown', prepare, true);
    window.addEventListener('keydown', prepare, true);
    return remove;
  }, [wanted]);
}
