import { createContext } from 'react';

// The user's code-wrapping setting; wrapping is on where no shell says otherwise.
export const WrapCodeContext = createContext(true);
