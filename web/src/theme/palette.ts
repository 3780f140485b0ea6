// The colours of one colour scheme in one mode.
export type Palette = {
  id: string;
  name: string;
  neutral: string;
  ink: string;
  primary: string;
  accent: string;
  success: string;
  warning: string;
  error: string;
  info: string;
  diffAdd: string;
  diffDelete: string;
  comment: string;
  keyword: string;
  string: string;
  primitive: string;
  property: string;
  constant: string;
};
