import { createContext } from 'react';
import type { ClientSettings } from '../store/settings';

export type ToolDetails = ClientSettings['toolDetails'];

// Cards open only while they ask for approval unless the user chose otherwise.
export const ToolDetailsContext = createContext<ToolDetails>('approval');
